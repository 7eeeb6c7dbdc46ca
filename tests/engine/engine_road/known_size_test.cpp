// A file counts complete only at its known size, through the Hivemesh_ functions with the real engine
// program: when the server's file is shorter or longer than the size the job gives or the plain road's size
// check found, each road fails the file (the job's error, never a file done or the job complete), having
// written only what the server sent, where it belongs, and leaving nothing beside it.

#include "tests/engine/engine_road/completion_watch.h"
#include "tests/engine/engine_road/engine_road_fixture.h"

#include <gmock/gmock.h>

namespace engine_road_test {
namespace known_size_test {

using test_support::HttpFault;
using test_support::LoopbackHttpServer;
using testing::Contains;
using testing::HasSubstr;

const std::string kName = "game.pak";
const std::string kPath = "/files/game.pak";
// The size the job or the size check knows.
constexpr std::uint64_t kKnownSize = 300000;

// Where the file's size comes from.
enum class Known {
    EngineFromTheJob,   // the job gives it; the engine downloads the file
    PlainFromTheJob,    // the job gives it; no engine, so plain HTTP downloads the file
    PlainFromSizeCheck, // the job gives none; the plain road's size check finds it
};

struct SizeCase {
    Known known;
    std::int64_t servedDifference; // the served file's size less the known one
};

std::string CaseName(const testing::TestParamInfo<SizeCase>& info) {
    static const char* const kKnown[] = {"EngineFromTheJob", "PlainFromTheJob", "PlainFromSizeCheck"};
    return std::string(kKnown[static_cast<int>(info.param.known)]) +
           (info.param.servedDifference < 0 ? "ServedShorter" : "ServedLonger");
}

void PrintTo(const SizeCase& row, std::ostream* out) {
    *out << CaseName(testing::TestParamInfo<SizeCase>(row, 0));
}

class KnownSizeTest : public EngineRoadTest, public testing::WithParamInterface<SizeCase> {
protected:
    KnownSizeTest() {
        eventCallback_ = &CompletionWatch::OnEvent;
        eventCallbackData_ = &watch_;
    }

    void BeforeStart(std::uint16_t) override {
        if (GetParam().known != Known::EngineFromTheJob) {
            MakeTheEngineRoadUnavailable();
        }
    }

    CompletionWatch watch_;
};

TEST_P(KnownSizeTest, AFileOfAnotherLengthFailsAndIsNeverReportedDone) {
    const std::string served = LoopbackHttpServer::generatedBytes(
        0, static_cast<std::size_t>(kKnownSize + GetParam().servedDifference));
    server_.addContent(kPath, served);
    watch_.Watch(folder_ + kName, served);
    const bool sizeCheck = GetParam().known == Known::PlainFromSizeCheck;
    if (sizeCheck) {
        // The size check's answer (the library's first request) names the known size; the body is the true
        // one.
        server_.setFault(kPath, HttpFault{.contentLength = std::to_string(kKnownSize), .times = 1});
    }
    HIVEMESH_JOB job = StartOneFileJob(kPath, sizeCheck ? -1 : static_cast<std::int64_t>(kKnownSize));

    ASSERT_TRUE(WaitUntil([] {
        return !LogLines("[SDK]CPlatFormDownloader::OnPlatFormSessionFail()").empty();
    })) << LastLogLines("[SDK]", 12);
    EXPECT_THAT(JobErrors(job), Contains(HIVEMESH_JOBERR_DOWNLOAD_FAILED));
    EXPECT_EQ(watch_.Reports(job, HIVEMESH_EVENT_FILE_DONE), 0u);
    EXPECT_EQ(watch_.Reports(job, HIVEMESH_EVENT_JOB_COMPLETE), 0u);
    EXPECT_THAT(
        LogLines("[SDK]CPlatformSession::OnFileFinished"),
        Contains(HasSubstr("bytes, not the file's " + std::to_string(kKnownSize) + ": it is not complete.")));
    if (GetParam().known == Known::EngineFromTheJob) {
        // The engine itself fails the file: it never reports it complete for the library to refuse.
        EXPECT_THAT(LogLines("[SDK]CEngineDownloader::OnCDNLocalClientJobCompleted()"),
                    Contains(HasSubstr("1 failed, job")));
        EXPECT_THAT(LogLines("[SDK]CEngineDownloader::FileDone()"), testing::IsEmpty());
    }
    // Each of the plain road's three attempts asks from where the file ends, and from byte 0 once it holds
    // more than the known size.
    const std::string resume =
        "bytes=" + std::to_string(GetParam().servedDifference < 0 ? served.size() : 0) + "-";
    std::vector<std::string> ranges = {"bytes=0-", resume, resume};
    if (sizeCheck) {
        ranges.insert(ranges.begin(), "none");
    }
    EXPECT_EQ(PlainRanges(kPath), ranges);
    EXPECT_TRUE(test_support::ReadFileBytes(folder_ + kName) == served) << "the file is not the served bytes";
    ExpectTheFolderHoldsOnly({kName});
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KnownSizeTest,
    testing::Values(SizeCase{Known::EngineFromTheJob, -1000}, SizeCase{Known::EngineFromTheJob, 1000},
                    SizeCase{Known::PlainFromTheJob, -1000}, SizeCase{Known::PlainFromTheJob, 1000},
                    SizeCase{Known::PlainFromSizeCheck, -1000}, SizeCase{Known::PlainFromSizeCheck, 1000}),
    CaseName);

} // namespace known_size_test
} // namespace engine_road_test
