// A part file and its record survive their file system coming up under another device node, through the
// Hivemesh_ functions with the real engine program: the download folder lies on an ext4 image mounted through
// a loop device; an engine that the library's end ends leaves a part file there; the image is unmounted,
// attached to another loop device and mounted again, and the next job, on the engine road or on plain HTTP,
// goes on from the bytes the part file vouched for and ends with the served file. Needs root and loop
// devices; skips where the machine does not allow them.

#include "tests/engine/engine_road/completion_watch.h"
#include "tests/engine/engine_road/one_writer_fixture.h"
#include "tests/support/loop_mount.h"

#include <gmock/gmock.h>
#include <sys/stat.h>

namespace engine_road_test {
namespace remount_test {

using one_writer::kEngineStallsInPieces;
using test_support::HttpFault;
using test_support::LoopbackHttpServer;
using test_support::LoopDevice;
using test_support::Mount;

const std::string kName = "big.pak";
constexpr std::uint64_t kImageBytes = 64 * kMiB;
// aria2's answers from byte 0 stop after their first byte: a download that wanted the bytes the part file
// vouches for again would never end.
const HttpFault kEngineAnswersFromTheStartStop{.stallAtOffsets = {1}, .userAgentContains = "aria2"};

class RemountTest : public EngineRoadTest, public testing::WithParamInterface<Road> {
protected:
    RemountTest() {
        eventCallback_ = &CompletionWatch::OnEvent;
        eventCallbackData_ = &watch_;
    }

    // The device number of the file system that holds `path`.
    static dev_t DeviceOf(const std::string& path) {
        struct stat info {};
        return stat(path.c_str(), &info) == 0 ? info.st_dev : 0;
    }

    const std::string image_ = (test_support::currentHome().root() / "downloads.ext4").string();
    // Each lets go in its destructor, the mounts before the loop devices they hold.
    std::optional<LoopDevice> firstLoop_;
    std::optional<LoopDevice> secondLoop_;
    std::optional<Mount> firstMount_;
    std::optional<Mount> secondMount_;
    CompletionWatch watch_;
};

TEST_P(RemountTest, APartFileAndItsRecordSurviveTheFileSystemUnderAnotherDeviceNode) {
    std::string refused;
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting needs root";
    }
    // The image is mounted on the download folder's parent (its root holds lost+found).
    const std::string downloads = fs::path(folder_).parent_path().parent_path().string();
    fs::create_directories(downloads);
    if (!test_support::MakeExt4Image(image_, kImageBytes, refused) ||
        !(firstLoop_ = LoopDevice::Attach(image_, refused)) ||
        !(firstMount_ = Mount::Make(firstLoop_->Path(), downloads, "ext4", refused))) {
        GTEST_SKIP() << "no ext4 image can be mounted through a loop device here: " << refused;
    }
    const dev_t firstDevice = DeviceOf(downloads);

    server_.addGenerated(kBig, kBigSize);
    server_.setFault(kBig, kEngineStallsInPieces);
    StartOneFileJob(kBig, kBigSize);
    ASSERT_TRUE(WaitUntil([this] {
        const std::optional<nwEnginePart> part = test_support::EnginePartOf(folder_, kName);
        return part && part->vouched >= kMiB && EngineRequestsFor(kBig) >= 3;
    })) << "the engine never held the file in pieces";
    ASSERT_EQ(DeviceOf(folder_), firstDevice);
    ASSERT_NO_FATAL_FAILURE(EndTheLibrary());
    const std::optional<nwEnginePart> left = test_support::EnginePartOf(folder_, kName, kBigSize);
    ASSERT_TRUE(left);
    ASSERT_GE(left->vouched, kMiB);

    // Attached while the first loop device still is, the image gets another device node.
    secondLoop_ = LoopDevice::Attach(image_, refused);
    ASSERT_TRUE(secondLoop_) << refused;
    ASSERT_TRUE(firstMount_->Unmount()) << "something still uses the file system";
    secondMount_ = Mount::Make(secondLoop_->Path(), downloads, "ext4", refused);
    ASSERT_TRUE(secondMount_) << refused;
    ASSERT_NE(DeviceOf(folder_), firstDevice);
    const std::optional<nwEnginePart> found = test_support::EnginePartOf(folder_, kName, kBigSize);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->vouched, left->vouched);

    server_.release(kBig);
    server_.setFault(kBig, kEngineAnswersFromTheStartStop);
    const std::size_t requestsBefore = server_.requests(kBig).size();
    ASSERT_NO_FATAL_FAILURE(StartTheLibraryOn(GetParam()));
    watch_.Watch(folder_ + kName, LoopbackHttpServer::generatedBytes(0, kBigSize));
    HIVEMESH_JOB job = StartOneFileJob(kBig, kBigSize);
    ASSERT_TRUE(WaitUntil([&] { return watch_.Reports(job, HIVEMESH_EVENT_JOB_COMPLETE) > 0; }))
        << LastLogLines("[SDK]", 12);
    EXPECT_TRUE(test_support::ReadFileBytes(folder_ + kName) ==
                LoopbackHttpServer::generatedBytes(0, kBigSize))
        << "the file is not the served one";
    ExpectTheFolderHoldsOnly({kName});
    EXPECT_TRUE(watch_.WrongReports().empty()) << watch_.Describe();

    if (GetParam() == Road::PlainHttp) {
        const std::vector<nwByteRun> runs = PlainRuns(kBig, kBigSize);
        ASSERT_FALSE(runs.empty());
        EXPECT_EQ(runs.front().offset, left->vouched);
        return;
    }
    EXPECT_EQ(FirstPlainRange(kBig), std::nullopt);
    const std::vector<test_support::HttpRequestHead> requests = server_.requests(kBig);
    std::optional<std::uint64_t> lowest;
    for (std::size_t i = requestsBefore; i < requests.size(); ++i) {
        if (const std::optional<std::string> range = requests[i].header("Range")) {
            lowest = std::min(lowest.value_or(kBigSize),
                              test_support::RunOfRange(*range, kBigSize).value().offset);
        }
    }
    EXPECT_EQ(lowest, left->vouched) << "the engine did not go on from the bytes the part file vouched for";
}

INSTANTIATE_TEST_SUITE_P(NextRoad, RemountTest, testing::Values(Road::Engine, Road::PlainHttp),
                         [](const testing::TestParamInfo<Road>& info) {
                             return info.param == Road::Engine ? std::string("Engine")
                                                               : std::string("PlainHttp");
                         });

} // namespace remount_test
} // namespace engine_road_test
