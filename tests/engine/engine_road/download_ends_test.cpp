// Every end of an engine download keeps the bytes the file had, through the Hivemesh_ functions with the real
// engine program: a prefix left by the plain road, or a whole file whose size the job does not give, comes
// through a 404, a 503, a stop, an engine killed in its first moments and an engine killed while the file
// waits in aria2's queue, with nothing below those bytes asked for again (aria2 goes on from the start of the
// 16 KiB block they end in). aria2 learns a file's size from a first request without a range, which it
// closes once it has the head: the server stops each such answer after its first byte, so a download that
// wanted more of it would never end. Every row ends with the job complete and the file byte for byte the
// served one.

#include "tests/engine/engine_road/engine_road_fixture.h"
#include "tests/support/engine_control_file.h"

#include <gmock/gmock.h>

namespace engine_road_test {
namespace {

using test_support::HttpFault;
using test_support::LoopbackHttpServer;

// aria2's answers from byte 0 stop after the first byte.
const HttpFault kProbesStop{.stallAtOffsets = {1}, .userAgentContains = "aria2"};

std::uint64_t RangeStart(const test_support::HttpRequestHead& head) {
    const std::optional<std::string> range = head.header("Range");
    return range ? std::stoull(range->substr(std::string("bytes=").size())) : 0;
}

class DownloadEndsTest : public EngineRoadTest {
protected:
    void SetUp() override {
        EngineRoadTest::SetUp();
        server_.addGenerated(kBig, kBigSize);
        server_.setFault(kBig, kProbesStop);
    }

    // A job of the server paths, each with its size when `sizes` gives one (-1: unknown).
    HIVEMESH_JOB StartJob(const std::vector<std::string>& paths,
                          const std::vector<std::int64_t>& sizes = {}) {
        HIVEMESH_JOB job = nullptr;
        EXPECT_EQ(Hivemesh_CreateJob(&job, "fal", "Falmire"), HIVEMESH_OK);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            EXPECT_EQ(Hivemesh_AddJobFile(job, server_.url(paths[i]).c_str(), folder_.c_str(), nullptr,
                                          i < sizes.size() ? sizes[i] : -1, 1),
                      HIVEMESH_OK);
        }
        EXPECT_EQ(Hivemesh_StartJob(job, 1), HIVEMESH_OK);
        return job;
    }

    // The job's events of one code that reached the target.
    std::size_t JobEventCount(HIVEMESH_JOB job, std::uint32_t event) const {
        const std::vector<test_support::RecordedPost> posts = target_.posts();
        return static_cast<std::size_t>(std::count_if(posts.begin(), posts.end(), [&](const auto& post) {
            return post.message == WM_HIVEMESH_EVENT && post.wParam == event &&
                   post.lParam == reinterpret_cast<std::intptr_t>(job);
        }));
    }

    static HIVEMESH_JOB_PROGRESS Progress(HIVEMESH_JOB job) {
        HIVEMESH_JOB_PROGRESS progress{};
        Hivemesh_GetJobProgress(job, &progress);
        return progress;
    }

    void WriteOwnBytes(const std::string& name, std::uint64_t size) const {
        fs::create_directories(folder_);
        std::ofstream(folder_ + name, std::ios::binary) << LoopbackHttpServer::generatedBytes(0, size);
    }

    // The job is complete and the large file byte for byte the served one; no request of either road asked
    // for a range below `kept`, but for the rest of the block it ends in.
    void ExpectWholeWithNothingBelow(HIVEMESH_JOB job, std::uint64_t kept) {
        ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_COMPLETE, kJobWait)) << LastLogLines("[SDK]", 12);
        EXPECT_EQ(JobErrors(job), std::vector<std::uint32_t>{});
        EXPECT_TRUE(test_support::ReadFileBytes(folder_ + "big.pak") ==
                    LoopbackHttpServer::generatedBytes(0, kBigSize));
        for (const test_support::HttpRequestHead& head : server_.requests(kBig)) {
            if (head.header("Range") || !FromEngine(head)) {
                EXPECT_GE(RangeStart(head), std::min(kept, kBigSize) / kBlock * kBlock)
                    << head.header("Range").value_or("no Range")
                    << (FromEngine(head) ? " (engine)" : " (plain)");
            }
        }
    }
};

enum class Held { Prefix, WholeOfUnknownSize };
enum class End { NotFound, Unavailable, Stop, EarlyKill, Queued };

struct EndCase {
    Held held;
    End end;
};

std::string CaseName(const testing::TestParamInfo<EndCase>& info) {
    static const char* const kHeld[] = {"Prefix", "WholeOfUnknownSize"};
    static const char* const kEnd[] = {"NotFound", "Unavailable", "Stop", "EarlyKill", "Queued"};
    return std::string(kHeld[static_cast<int>(info.param.held)]) + "Through" +
           kEnd[static_cast<int>(info.param.end)];
}

class DownloadEndsKeepTheFilesBytes : public DownloadEndsTest, public testing::WithParamInterface<EndCase> {};

TEST_P(DownloadEndsKeepTheFilesBytes, AndTheJobCompletesWithoutFetchingThemAgain) {
    // A prefix that ends inside a piece and inside a block, as the plain road leaves one.
    const std::uint64_t kept = GetParam().held == Held::Prefix ? 1060921 : kBigSize;
    WriteOwnBytes("big.pak", kept);
    std::vector<std::string> paths;
    if (GetParam().end == End::Queued) {
        // Sixteen files ahead of it, held before their answers, keep aria2's sixteen downloads busy: the
        // large file waits in aria2's queue.
        for (int i = 0; i < 16; ++i) {
            const std::string path = "/files/ahead" + std::to_string(i) + ".bin";
            server_.addContent(path, "a");
            server_.setFault(path, HttpFault{.holdBeforeHead = true, .userAgentContains = "aria2"});
            paths.push_back(path);
        }
    }
    paths.push_back(kBig);

    switch (GetParam().end) {
    case End::NotFound:
    case End::Unavailable: {
        server_.setFault(kBig, HttpFault{.status = GetParam().end == End::NotFound ? 404 : 503,
                                         .body = "not now",
                                         .userAgentContains = "aria2"});
        HIVEMESH_JOB job = StartJob(paths);
        ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_COMPLETE, kJobWait)) << LastLogLines("[SDK]", 12);
        EXPECT_THAT(JobErrors(job), testing::Contains(HIVEMESH_JOBERR_ENGINE_FAILED));
        EXPECT_TRUE(test_support::ReadFileBytes(folder_ + "big.pak") ==
                    LoopbackHttpServer::generatedBytes(0, kBigSize));
        EXPECT_EQ(FirstPlainRange(kBig), "bytes=" + std::to_string(kept) + "-");
        return;
    }
    case End::Stop: {
        // A whole file of unknown size needs only the server's answer at its end, which no stall in the file
        // holds up: its one request is held before its head, lest the job complete before the stop.
        server_.setFault(
            kBig, GetParam().held == Held::Prefix
                      ? HttpFault{.stallAtOffsets = {1, kept + 100000, 2 * kMiB + 100000, 3 * kMiB + 100000},
                                  .userAgentContains = "aria2"}
                      : HttpFault{.holdBeforeHead = true, .userAgentContains = "aria2"});
        HIVEMESH_JOB job = StartJob(paths);
        ASSERT_TRUE(server_.waitForRequests(kBig, GetParam().held == Held::Prefix ? 4 : 1, kJobWait));
        ASSERT_EQ(Hivemesh_StopJob(job), HIVEMESH_OK);
        server_.release(kBig);
        server_.setFault(kBig, kProbesStop);
        ASSERT_EQ(Hivemesh_StartJob(job, 1), HIVEMESH_OK);
        ExpectWholeWithNothingBelow(job, kept);
        return;
    }
    case End::EarlyKill:
    case End::Queued: {
        if (GetParam().end == End::EarlyKill) {
            server_.setFault(kBig, HttpFault{.holdBeforeHead = true, .userAgentContains = "aria2"});
        }
        HIVEMESH_JOB job = StartJob(paths);
        // The engine has the files in hand: its requests for the large file, or for the files ahead of it,
        // came (the library's own requests for the update manifest are in flight on the same server).
        for (const std::string& path : paths) {
            if (path != kBig || GetParam().end == End::EarlyKill) {
                ASSERT_TRUE(server_.waitForRequests(path, 1, kJobWait)) << path;
            }
        }
        KillEngines();
        for (const std::string& path : paths) {
            server_.clearFault(path);
            server_.release(path);
        }
        server_.setFault(kBig, kProbesStop);
        ExpectWholeWithNothingBelow(job, kept);
        EXPECT_GE(LogLines("[SDK]CEngineDownloader::LocalClientConnect").size(), 2u);
        return;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DownloadEndsKeepTheFilesBytes,
    testing::Values(EndCase{Held::Prefix, End::NotFound}, EndCase{Held::Prefix, End::Unavailable},
                    EndCase{Held::Prefix, End::Stop}, EndCase{Held::Prefix, End::EarlyKill},
                    EndCase{Held::Prefix, End::Queued}, EndCase{Held::WholeOfUnknownSize, End::NotFound},
                    EndCase{Held::WholeOfUnknownSize, End::Unavailable},
                    EndCase{Held::WholeOfUnknownSize, End::Stop},
                    EndCase{Held::WholeOfUnknownSize, End::EarlyKill},
                    EndCase{Held::WholeOfUnknownSize, End::Queued}),
    CaseName);

} // namespace
} // namespace engine_road_test

namespace engine_road_test {
namespace {

// The engine is killed the moment the library hears that the large file is whole: it is whole on disk,
// under its own name, and the job completes. The engine started again gets the job with the whole file's
// size, so it takes the file as complete and never moves it away from its name to check it.
TEST_F(DownloadEndsTest, KilledRightAfterAFileCompletedTheFileIsWhole) {
    server_.clearFault(kBig);
    server_.addContent("/files/small.dat", "small");
    server_.setFault("/files/small.dat", HttpFault{.holdBeforeHead = true, .userAgentContains = "aria2"});
    HIVEMESH_JOB job = StartJob({kBig, "/files/small.dat"});
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_FILE_DONE, kJobWait));
    const std::size_t requestsForTheWholeFile = EngineRequestsFor(kBig);
    KillEngines();
    EXPECT_TRUE(test_support::ReadFileBytes(folder_ + "big.pak") ==
                LoopbackHttpServer::generatedBytes(0, kBigSize));
    server_.clearFault("/files/small.dat");
    server_.release("/files/small.dat");
    ExpectWholeWithNothingBelow(job, 0);
    EXPECT_EQ(test_support::ReadFileBytes(folder_ + "small.dat"), "small");
    EXPECT_EQ(EngineRequestsFor(kBig), requestsForTheWholeFile);
}

// A job whose only file is whole already, added while another job fills the engine's window: its file
// settles when the window has room, and the job completes then.
TEST_F(DownloadEndsTest, AJobOfAWholeFileAddedToAFullWindowCompletes) {
    std::vector<std::string> paths;
    for (int i = 0; i < 64; ++i) {
        paths.push_back("/files/w" + std::to_string(i) + ".bin");
        server_.addContent(paths.back(), "w");
        server_.setFault(paths.back(), HttpFault{.holdBeforeHead = true, .userAgentContains = "aria2"});
    }
    HIVEMESH_JOB full = StartJob(paths);
    for (std::size_t i = 0; i < 16; ++i) {
        ASSERT_TRUE(server_.waitForRequests(paths[i], 1, kJobWait)) << paths[i];
    }

    const std::string whole = LoopbackHttpServer::generatedBytes(0, 1000);
    server_.addContent("/files/whole.bin", whole);
    std::ofstream(folder_ + "whole.bin", std::ios::binary) << whole;
    HIVEMESH_JOB waiting = StartJob({"/files/whole.bin"}, {1000});
    ASSERT_TRUE(WaitUntil([&] { return JobEventCount(waiting, HIVEMESH_EVENT_JOB_START) == 1; }));
    EXPECT_EQ(JobEventCount(waiting, HIVEMESH_EVENT_JOB_COMPLETE), 0u);

    server_.clearFault(paths[0]);
    server_.release(paths[0]);
    ASSERT_TRUE(WaitUntil([&] { return JobEventCount(waiting, HIVEMESH_EVENT_JOB_COMPLETE) == 1; }));
    EXPECT_EQ(JobErrors(waiting), std::vector<std::uint32_t>{});
    EXPECT_EQ(server_.requestCount("/files/whole.bin"), 0u);

    for (const std::string& path : paths) {
        server_.clearFault(path);
        server_.release(path);
    }
    ASSERT_TRUE(WaitUntil([&] { return JobEventCount(full, HIVEMESH_EVENT_JOB_COMPLETE) == 1; }));
    EXPECT_EQ(JobErrors(full), std::vector<std::uint32_t>{});
}

// A slow link: each engine gets only a little further before it ends. Ended as a logout or the library
// ends it (SIGTERM), aria2 saves its finished blocks, and each end keeps more than the one before; killed
// outright, the part file still holds what the end before kept. What the job shows never goes back, and
// the file arrives whole on the engine road.
TEST_F(DownloadEndsTest, OnASlowLinkEveryEndKeepsAtLeastWhatTheEndBeforeKeptAndThePercentNeverGoesBack) {
    const std::string slow = "/files/slow.pak";
    constexpr std::uint64_t kSlowSize = 2 * kMiB;
    server_.addGenerated(slow, kSlowSize);
    struct Round {
        std::uint64_t reach; // each of the two pieces' connections stops at this offset into its piece
        int signal;
    };
    const Round rounds[] = {{300000, SIGTERM}, {600000, SIGTERM}, {900000, SIGTERM}, {1000000, SIGKILL}};
    HIVEMESH_JOB job = nullptr;
    std::uint64_t kept = 0;
    std::uint32_t percent = 0;
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.reach);
        server_.setFault(slow, HttpFault{.stallAtOffsets = {round.reach, kMiB + round.reach},
                                         .userAgentContains = "aria2"});
        if (job == nullptr) {
            job = StartJob({slow});
        }
        const std::uint64_t received = 2 * (round.reach / kBlock * kBlock);
        ASSERT_TRUE(WaitUntil([&] { return Progress(job).cbDone >= received; }))
            << Progress(job).cbDone << " of " << received;
        EXPECT_GE(Progress(job).percent, percent);
        percent = Progress(job).percent;
        EndEngines(round.signal);
        const std::optional<nwEnginePart> part = test_support::EnginePartOf(folder_, "slow.pak");
        ASSERT_TRUE(part && part->resume);
        const std::uint64_t held = part->resume->HeldBytes();
        if (round.signal == SIGTERM) {
            EXPECT_EQ(held, 2 * (round.reach / kBlock * kBlock));
            EXPECT_GT(held, kept);
        } else {
            EXPECT_GE(held, kept);
        }
        kept = held;
        EXPECT_GE(Progress(job).percent, percent);
    }
    server_.clearFault(slow);
    server_.release(slow);
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_COMPLETE, kJobWait)) << LastLogLines("[SDK]", 12);
    EXPECT_TRUE(test_support::ReadFileBytes(folder_ + "slow.pak") ==
                LoopbackHttpServer::generatedBytes(0, kSlowSize));
    EXPECT_EQ(FirstPlainRange(slow), std::nullopt);
    EXPECT_EQ(Progress(job).percent, 100u);
}

} // namespace
} // namespace engine_road_test
