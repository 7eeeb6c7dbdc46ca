// Two downloads of one file in one library, through the Hivemesh_ functions with the real engine program:
// whichever begins second waits until the first has let go of the file and then finds it whole, on either
// road, through a retry, a dropped connection and a road change while the last engine still holds the file.
// Every test ends with the file byte for byte the served one, nothing beside it, and no report of the file
// complete (file done or job complete) at a moment when it was not the served file.

#include "hivemesh/transport/net/nw_cdn_local_records.h"
#include "tests/engine/engine_road/one_writer_fixture.h"

#include <arpa/inet.h>
#include <csignal>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace engine_road_test {
namespace one_writer_test {

using one_writer::kEngineStallsInPieces;
using one_writer::kFirstPath;
using one_writer::kLibraryAgent;
using one_writer::kSecondPath;
using one_writer::kSecondPieceStop;
using one_writer::kWaitLine;
using one_writer::OneWriterTest;
using test_support::HttpFault;
using test_support::LoopbackHttpServer;
using testing::AnyOfArray;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;

// A URL list longer than the engine takes (its second mirror padded out): a job of it goes over plain HTTP
// at once, whatever road the library is on.
std::string PastTheEnginesLimit(const std::string& url) {
    return url + "|" + url + "?mirror=" + std::string(CDNLC_MAX_URL_LIST, 'm');
}

const std::string kWholeFileRange = "bytes=" + std::to_string(kBigSize) + "-";

// The engine holds the file in pieces for one job when a job of the same file that the engine cannot take
// goes over plain HTTP: the plain road waits, and leaves the live part file alone, until the engine has
// given the whole file its name; its first request then meets a 503, and its retry finds the file whole.
TEST_F(OneWriterTest, AnEngineJobWritesWhileAPlainJobOfTheFileWaitsThenRetries) {
    server_.setFault(kFirstPath, kEngineStallsInPieces);
    server_.setFault(
        kSecondPath,
        HttpFault{.status = 503, .body = "busy", .times = 1, .userAgentContains = kLibraryAgent});
    HIVEMESH_JOB engineJob = StartJobOf(server_.url(kFirstPath), kBigSize);
    ASSERT_NO_FATAL_FAILURE(WaitForPiecesInFlight(kFirstPath));

    HIVEMESH_JOB plainJob = StartJobOf(PastTheEnginesLimit(server_.url(kSecondPath)), kBigSize);
    ASSERT_NO_FATAL_FAILURE(WaitForThePlainRoadToWait());
    EXPECT_EQ(server_.requestCount(kSecondPath), 0u);

    ASSERT_NO_FATAL_FAILURE(LetTheWriterGoOnAndWaitForBoth(kFirstPath, engineJob, plainJob));
    ExpectTheServedFileAloneAndNoWrongReport();
    EXPECT_EQ(JobErrors(engineJob), std::vector<std::uint32_t>{});
    EXPECT_THAT(PlainRanges(kSecondPath), ElementsAre(kWholeFileRange, kWholeFileRange));
}

// Both jobs on the engine road: the second job's file waits in the engine until the first job's download has
// let go of it. The second job gives no size; the file it then finds is the one the engine has just reported
// whole for the first job, unchanged, so it counts whole at once: the engine neither asks the server (whose
// first answer to it would be a 503) nor takes the file off its name, where the library looks for it when it
// reads the first job's report.
TEST_F(OneWriterTest, AnEngineJobWritesWhileAnotherEngineJobOfTheFileWaitsThenFindsItWhole) {
    server_.setFault(kFirstPath, kEngineStallsInPieces);
    server_.setFault(kSecondPath,
                     HttpFault{.status = 503, .body = "busy", .times = 1, .userAgentContains = "aria2"});
    HIVEMESH_JOB first = StartJobOf(server_.url(kFirstPath), kBigSize);
    ASSERT_NO_FATAL_FAILURE(WaitForPiecesInFlight(kFirstPath));

    HIVEMESH_JOB second = StartJobOf(server_.url(kSecondPath), -1);
    ASSERT_NO_FATAL_FAILURE(WaitForJobStart(second));
    EXPECT_EQ(server_.requestCount(kSecondPath), 0u);

    ASSERT_NO_FATAL_FAILURE(LetTheWriterGoOnAndWaitForBoth(kFirstPath, first, second));
    ExpectTheServedFileAloneAndNoWrongReport();
    EXPECT_EQ(server_.requestCount(kSecondPath), 0u);
    EXPECT_EQ(JobErrors(first), std::vector<std::uint32_t>{});
    EXPECT_EQ(JobErrors(second), std::vector<std::uint32_t>{});
}

// The other way round: the plain road writes the file for a job the engine cannot take, and the engine leaves
// the same file of another job for a later turn; once the plain road has let go, the engine finds the file
// whole and never asks for it.
TEST_F(OneWriterTest, APlainJobWritesWhileAnEngineJobOfTheFileWaits) {
    server_.setFault(kSecondPath,
                     HttpFault{.stallAfterBytes = kMiB + 4321, .userAgentContains = kLibraryAgent});
    HIVEMESH_JOB plainJob = StartJobOf(PastTheEnginesLimit(server_.url(kSecondPath)), kBigSize);
    ASSERT_TRUE(server_.waitForRequests(kSecondPath, 1, kJobWait)) << LastLogLines("[SDK]", 12);

    HIVEMESH_JOB engineJob = StartJobOf(server_.url(kFirstPath), kBigSize);
    ASSERT_NO_FATAL_FAILURE(WaitForJobStart(engineJob));
    ASSERT_NO_FATAL_FAILURE(LetTheWriterGoOnAndWaitForBoth(kSecondPath, plainJob, engineJob));
    ExpectTheServedFileAloneAndNoWrongReport();
    EXPECT_EQ(server_.requestCount(kFirstPath), 0u);
    EXPECT_THAT(PlainRanges(kSecondPath), ElementsAre("bytes=0-"));
}

// ---- Two plain-HTTP jobs ----

class PlainRoadOneWriterTest : public OneWriterTest {
protected:
    PlainRoadOneWriterTest() { road_ = Road::PlainHttp; }
};

// Two plain-HTTP jobs of one file: the first one's connection drops in the middle of a block, and its retry
// goes on at the very offset it asks for; the second waits all along, and then finds the file whole.
TEST_F(PlainRoadOneWriterTest, TwoJobsOfOneFileWithADroppedConnection) {
    constexpr std::uint64_t kDrop = kMiB + 12345;
    server_.setFault(kFirstPath, HttpFault{.dropAfterBytes = kDrop, .times = 1});
    HIVEMESH_JOB first = StartJobOf(server_.url(kFirstPath), kBigSize);
    HIVEMESH_JOB second = StartJobOf(server_.url(kFirstPath), kBigSize);
    ASSERT_NO_FATAL_FAILURE(WaitForReport(first, HIVEMESH_EVENT_JOB_COMPLETE));
    ASSERT_NO_FATAL_FAILURE(WaitForReport(second, HIVEMESH_EVENT_JOB_COMPLETE));
    ExpectTheServedFileAloneAndNoWrongReport();
    EXPECT_THAT(PlainRanges(kFirstPath),
                ElementsAre("bytes=0-", "bytes=" + std::to_string(kDrop) + "-", kWholeFileRange));
    EXPECT_THAT(LogLines("[SDK]CPlatformSession::WriteFileOpen"), Contains(HasSubstr(kWaitLine)));
}

// ---- A road change while the last engine still holds the file ----

// The library's own end of its connection to the engine port, shut down: the library hears the connection
// close while the engine program lives on. False when the library has no such connection.
bool BreakTheEngineConnection(std::uint16_t enginePort) {
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
            ntohs(peer.sin_port) == enginePort && ntohl(peer.sin_addr.s_addr) == INADDR_LOOPBACK) {
            return shutdown(fd, SHUT_RDWR) == 0;
        }
    }
    return false;
}

// Whether the process has stopped (SIGSTOP).
bool HasStopped(pid_t pid) {
    const std::string stat = test_support::ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

// How the last engine ends once the plain road waits for it.
enum class LastEnd {
    Terminated, // as a logout ends it: aria2 saves the finished blocks of the pieces in flight first
    Killed,     // at once: what its record vouched for stays
};

class LastEngineTest : public OneWriterTest, public testing::WithParamInterface<LastEnd> {};

// The engine is killed five times while it holds the file in pieces; the sixth is held still (SIGSTOP) and
// its connection breaks, so that the library drops the engine road (the launches are used up) and begins the
// job over plain HTTP while that engine has not let go of the file: as a loaded machine may hold an engine
// that a logout ended between closing its connection and letting go of its files. The plain road waits
// without a request until the engine has ended, then goes on from what the part file vouches for.
TEST_P(LastEngineTest, ARoadChangeWaitsUntilTheLastEngineHasLetGoOfTheFile) {
    server_.setFault(kFirstPath, kEngineStallsInPieces);
    HIVEMESH_JOB job = StartJobOf(server_.url(kFirstPath), kBigSize);
    std::size_t requests = 0;
    ASSERT_NO_FATAL_FAILURE(KillEnginesInTurn(kFirstPath, CEngineDownloader::kMaxLaunches - 1, &requests));
    ASSERT_NO_FATAL_FAILURE(WaitForEngineWithTheJob(kFirstPath, CEngineDownloader::kMaxLaunches, requests));
    ASSERT_NO_FATAL_FAILURE(WaitForPiecesInFlight(kFirstPath));

    const std::vector<pid_t> engines = EngineChildren();
    ASSERT_EQ(engines.size(), 1u);
    const pid_t engine = engines.front();
    ASSERT_EQ(kill(engine, SIGSTOP), 0);
    ASSERT_TRUE(WaitUntil([engine] { return HasStopped(engine); }));
    ASSERT_TRUE(BreakTheEngineConnection(hosts_.Settings().enginePort));
    ASSERT_NO_FATAL_FAILURE(WaitForThePlainRoadToWait());
    EXPECT_THAT(LogLines("[SDK]CEngineDownloader::OnCDNLocalClientClosed()"),
                Contains("[SDK]CEngineDownloader::OnCDNLocalClientClosed() - Max retry is over."));
    EXPECT_THAT(PlainRanges(kFirstPath), testing::IsEmpty());

    if (GetParam() == LastEnd::Terminated) {
        kill(engine, SIGTERM);
        kill(engine, SIGCONT);
    } else {
        kill(engine, SIGKILL);
    }
    ASSERT_TRUE(WaitUntil([engine] {
        const std::vector<pid_t> left = EngineChildren();
        return std::find(left.begin(), left.end(), engine) == left.end();
    }));
    server_.clearFault(kFirstPath);
    server_.release(kFirstPath);
    ASSERT_NO_FATAL_FAILURE(WaitForReport(job, HIVEMESH_EVENT_JOB_COMPLETE));
    ExpectTheServedFileAloneAndNoWrongReport();
    const std::vector<nwByteRun> runs = PlainRuns(kFirstPath, kBigSize);
    ASSERT_FALSE(runs.empty());
    if (GetParam() == LastEnd::Killed) {
        EXPECT_EQ(runs.front().offset, kMiB);
    } else {
        // The first piece and the blocks of the second that had arrived when the engine was held still (up to
        // the second piece's stop), which aria2 saved as the engine ended; fewer if the library's end of the
        // engine, two seconds after its own SIGTERM, had killed it first.
        std::vector<std::uint64_t> starts;
        for (std::uint64_t from = kMiB; from <= kSecondPieceStop / kBlock * kBlock; from += kBlock) {
            starts.push_back(from);
        }
        EXPECT_THAT(runs.front().offset, AnyOfArray(starts));
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, LastEngineTest, testing::Values(LastEnd::Terminated, LastEnd::Killed),
                         [](const testing::TestParamInfo<LastEnd>& info) {
                             return info.param == LastEnd::Terminated ? std::string("Terminated")
                                                                      : std::string("Killed");
                         });

} // namespace one_writer_test
} // namespace engine_road_test
