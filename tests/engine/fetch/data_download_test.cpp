#include "hivemesh/engine/library_settings.h"
#include "tests/engine/library_fixture.h"
#include "tests/support/deadlock_watchdog.h"
#include "tests/support/loopback_http_server.h"

#include <algorithm>
#include <chrono>
#include <string>

namespace library_test {
namespace {

using namespace std::chrono_literals;
using test_support::HttpFault;
using test_support::LoopbackHttpServer;
using test_support::RecordingTarget;

class DataDownloadTest : public StartedLibraryTest {
protected:
    void TearDown() override {
        StartedLibraryTest::TearDown();
        SetLibrarySettingsForTesting(DefaultLibrarySettings());
    }

    void Start(const std::string& path) {
        ASSERT_EQ(Hivemesh_StartDataDownload(server_.url(path).c_str()), HIVEMESH_OK);
    }

    // From now on only a cancel ends a stalled request: its receive time-out lies beyond any wait of the
    // test.
    void NoReceiveTimeOut() {
        LibrarySettings settings = hosts_.Settings();
        settings.receiveTimeout = test_support::kTimeOutNoTestWaitsOut;
        hosts_.Apply(settings);
    }

    // The body as the application reads it: size first, then a buffer of exactly that size.
    std::string ReadBody() {
        std::uint64_t size = 0;
        if (Hivemesh_GetDataDownloadSize(&size) != HIVEMESH_OK) {
            return "<no size>";
        }
        std::string body(size, '\0');
        HIVEMESH_DATA_BUFFER buffer{body.data(), size};
        return Hivemesh_GetDataDownload(&buffer) == HIVEMESH_OK ? body : "<no data>";
    }

    std::size_t Count(std::uint32_t event) const {
        const auto codes = target_.eventCodes();
        return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), event));
    }

    LoopbackHttpServer server_;
};

// A body over one read chunk (1 MiB) that stalls for a while: the tick reports while it runs, then the
// exact bytes read back, and only a buffer of exactly the reported size is filled.
TEST_F(DataDownloadTest, TicksWhileRunningThenDeliversTheExactBytes) {
    constexpr std::uint64_t kSize = 0x100000 + 0x80000;
    server_.addGenerated("/list.txt", kSize);
    HttpFault stall;
    stall.stallAfterBytes = 1000;
    server_.setFault("/list.txt", stall);

    Start("/list.txt");
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_DATA_TICK));
    EXPECT_EQ(Count(HIVEMESH_EVENT_DATA_DONE), 0u);
    server_.release("/list.txt");
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_DATA_DONE));

    EXPECT_EQ(ReadBody(), LoopbackHttpServer::generatedBytes(0, kSize));
    std::string larger(kSize + 1, 'X');
    HIVEMESH_DATA_BUFFER buffer{larger.data(), kSize + 1};
    EXPECT_EQ(Hivemesh_GetDataDownload(&buffer), HIVEMESH_ERR_FAILED);
    EXPECT_EQ(larger, std::string(kSize + 1, 'X'));
    buffer = {nullptr, kSize};
    EXPECT_EQ(Hivemesh_GetDataDownload(&buffer), HIVEMESH_ERR_FAILED);

    // An empty URL starts nothing; the body stays readable.
    EXPECT_EQ(Hivemesh_StartDataDownload(""), HIVEMESH_OK);
    EXPECT_EQ(ReadBody(), LoopbackHttpServer::generatedBytes(0, kSize));
    EXPECT_EQ(server_.requestCount(), 1u);

    const auto lines = LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[SDK]CDataDownloadSession::HttpProc(url=" + server_.url("/list.txt") + ")"),
              lines.end());
}

// Responses that must fail: each gives 523 and no 522.
TEST_F(DataDownloadTest, RefusedOrCutResponsesFail) {
    struct Case {
        const char* path;
        HttpFault fault;
    };
    HttpFault notFound;
    notFound.status = 404;
    notFound.body = "missing";
    HttpFault noLength;
    noLength.omitContentLength = true;
    HttpFault zeroLength;
    zeroLength.contentLength = "0";
    HttpFault cut;
    cut.dropAfterBytes = 500;
    const Case cases[] = {{"/404", notFound}, {"/no-length", noLength}, {"/zero", zeroLength}, {"/cut", cut}};

    std::size_t failures = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        server_.addContent(c.path, std::string(1000, 'a'));
        server_.setFault(c.path, c.fault);
        Start(c.path);
        ASSERT_TRUE(
            target_.waitForEvent(HIVEMESH_EVENT_DATA_FAILED, RecordingTarget::kDefaultWait, ++failures));
    }
    EXPECT_EQ(Count(HIVEMESH_EVENT_DATA_DONE), 0u);

    // The cut body still reports its announced length, as the last response did.
    std::uint64_t size = 0;
    EXPECT_EQ(Hivemesh_GetDataDownloadSize(&size), HIVEMESH_OK);
    EXPECT_EQ(size, 1000u);
}

// A refused response that announces the same length as the body before must not hand out that old body.
TEST_F(DataDownloadTest, RefusedResponseNeverHandsOutTheEarlierBody) {
    server_.addContent("/list.txt", "first body");
    Start("/list.txt");
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_DATA_DONE));
    ASSERT_EQ(ReadBody(), "first body");

    HttpFault notFound;
    notFound.status = 404;
    notFound.body = "not here!!"; // as long as the first body
    server_.setFault("/skin.zip", notFound);
    Start("/skin.zip");
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_DATA_FAILED));

    std::uint64_t size = 0;
    ASSERT_EQ(Hivemesh_GetDataDownloadSize(&size), HIVEMESH_OK);
    ASSERT_EQ(size, 10u);
    EXPECT_EQ(ReadBody(), "<no data>");
}

// Bodies over the cap fail before any buffer of their size is made; a body at the cap passes.
TEST_F(DataDownloadTest, BodiesOverTheCapFailCleanly) {
    // Five gigabytes announced, with the default cap: refused at once, nothing allocated.
    server_.addContent("/huge", "tiny");
    HttpFault huge;
    huge.contentLength = "5000000000";
    server_.setFault("/huge", huge);
    Start("/huge");
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_DATA_FAILED));
    std::string small(4, 'X');
    HIVEMESH_DATA_BUFFER buffer{small.data(), 5000000000ull};
    EXPECT_EQ(Hivemesh_GetDataDownload(&buffer), HIVEMESH_ERR_FAILED);

    LibrarySettings settings = GetLibrarySettings();
    settings.dataDownloadBufferCap = 4096;
    SetLibrarySettingsForTesting(settings);
    server_.addGenerated("/over", 4097);
    server_.addGenerated("/at", 4096);
    Start("/over");
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_DATA_FAILED, RecordingTarget::kDefaultWait, 2));
    Start("/at");
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_DATA_DONE));
    EXPECT_EQ(ReadBody(), LoopbackHttpServer::generatedBytes(0, 4096));
}

// A server that sends more than it announced: only the announced bytes are kept.
TEST_F(DataDownloadTest, BytesBeyondTheAnnouncedLengthAreNotKept) {
    server_.addContent("/list.txt", "0123456789abcdefghij");
    HttpFault shortLength;
    shortLength.contentLength = "10";
    server_.setFault("/list.txt", shortLength);
    Start("/list.txt");
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_DATA_DONE));
    EXPECT_EQ(ReadBody(), "0123456789");
}

// A second download started while the first still waits for its head: the first runs to its end and
// reports, then the second replaces the body. Neither thread may block the other on the library mutex.
TEST_F(DataDownloadTest, SecondDownloadWaitsForTheFirstAndReplacesItsBody) {
    server_.addContent("/slow", "slow body");
    HttpFault slow;
    slow.delayBeforeHead = 300ms;
    server_.setFault("/slow", slow);
    server_.addContent("/next", "next body!");

    test_support::WithDeadlockWatchdog("StartDataDownload", [&] {
        Start("/slow");
        Start("/next");
    });
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_DATA_DONE, RecordingTarget::kDefaultWait, 2));
    EXPECT_EQ(ReadBody(), "next body!");
}

// A stop while the body stalls cancels the request instead of waiting for the server (or the receive
// time-out, which no test waits out here): it returns at all; the stopped download reports nothing.
TEST_F(DataDownloadTest, StopDuringAStalledDownloadCancelsIt) {
    server_.addGenerated("/stalled", 100000);
    HttpFault stall;
    stall.stallAfterBytes = 100;
    server_.setFault("/stalled", stall);
    NoReceiveTimeOut();
    Start("/stalled");
    ASSERT_TRUE(server_.waitForRequests("/stalled", 1));

    test_support::WithDeadlockWatchdog(
        "Hivemesh_StopDataDownload", [] { EXPECT_EQ(Hivemesh_StopDataDownload(), HIVEMESH_OK); },
        test_support::kHungCallWait);
    // The worker has ended: whatever it reported has been posted by now.
    EXPECT_EQ(Count(HIVEMESH_EVENT_DATA_DONE) + Count(HIVEMESH_EVENT_DATA_FAILED), 0u);

    // The session works again afterwards.
    server_.addContent("/list.txt", "again");
    Start("/list.txt");
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_DATA_DONE));
    EXPECT_EQ(ReadBody(), "again");
}

// Closing the library during a stalled download does not wait for the server either: it returns at all.
TEST_F(DataDownloadTest, FinalizeDuringAStalledDownloadCancelsIt) {
    server_.addGenerated("/stalled", 100000);
    HttpFault stall;
    stall.stallAfterBytes = 100;
    server_.setFault("/stalled", stall);
    NoReceiveTimeOut();
    Start("/stalled");
    ASSERT_TRUE(server_.waitForRequests("/stalled", 1));

    test_support::WithDeadlockWatchdog(
        "Hivemesh_Finalize", [] { EXPECT_EQ(Hivemesh_Finalize(), HIVEMESH_OK); },
        test_support::kHungCallWait);
    EXPECT_EQ(Count(HIVEMESH_EVENT_DATA_DONE) + Count(HIVEMESH_EVENT_DATA_FAILED), 0u);
}

} // namespace
} // namespace library_test
