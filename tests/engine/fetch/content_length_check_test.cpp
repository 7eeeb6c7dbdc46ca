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

class ContentLengthCheckTest : public StartedLibraryTest {
protected:
    void Add(const std::string& path) {
        ASSERT_EQ(Hivemesh_AddContentLengthUrl(server_.url(path).c_str()), HIVEMESH_OK);
    }

    std::uint64_t Total() {
        std::uint64_t total = 0;
        EXPECT_EQ(Hivemesh_GetTotalContentLength(&total), HIVEMESH_OK);
        return total;
    }

    std::size_t Count(std::uint32_t event) const {
        const auto codes = target_.eventCodes();
        return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), event));
    }

    LoopbackHttpServer server_;
};

// Sizes of every URL are summed; only the first of a mirror list is asked, a redirect counts the final
// response, and the total also answers the remaining bytes of a job that has no totals yet.
TEST_F(ContentLengthCheckTest, SumsTheSizesOfAllUrls) {
    server_.addContent("/a.bin", std::string(1000, 'a'));
    server_.addContent("/b.bin", std::string(20, 'b'));
    server_.addContent("/c.bin", std::string(300, 'c'));
    HttpFault moved;
    moved.status = 302;
    moved.location = "/c.bin";
    server_.setFault("/moved", moved);

    Add("/a.bin");
    const std::string mirrors = server_.url("/b.bin") + "|" + server_.url("/mirror/b.bin");
    ASSERT_EQ(Hivemesh_AddContentLengthUrl(mirrors.c_str()), HIVEMESH_OK);
    Add("/moved");
    ASSERT_EQ(Hivemesh_StartContentLengthCheck(), HIVEMESH_OK);
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_CONTENT_LENGTH_DONE));

    EXPECT_EQ(Total(), 1320u);
    EXPECT_EQ(server_.requestCount("/mirror/b.bin"), 0u);
    EXPECT_EQ(Count(HIVEMESH_EVENT_CONTENT_LENGTH_FAILED), 0u);
    std::uint64_t remaining = 0;
    EXPECT_EQ(Hivemesh_GetJobRemainingBytes(CreateJob(), &remaining), HIVEMESH_OK);
    EXPECT_EQ(remaining, 1320u);

    const auto lines = LogLines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "[SDK]CContentLengthChecker::StartCheckingAllFiles(): 3 files"),
        lines.end());
}

// The first failing URL ends the run: the URLs after it are never asked. A new run with all URLs added
// again counts each of them once.
TEST_F(ContentLengthCheckTest, FirstFailureEndsTheRunAndANewRunStartsAfresh) {
    const std::string paths[] = {"/1", "/2", "/3", "/4", "/5"};
    for (const std::string& path : paths) {
        server_.addContent(path, std::string(100, 'x'));
    }
    HttpFault notFound;
    notFound.status = 404;
    notFound.body = "gone";
    notFound.times = 1;
    server_.setFault("/3", notFound);

    for (const std::string& path : paths) {
        Add(path);
    }
    ASSERT_EQ(Hivemesh_StartContentLengthCheck(), HIVEMESH_OK);
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_CONTENT_LENGTH_FAILED));
    EXPECT_EQ(server_.requestCount("/4") + server_.requestCount("/5"), 0u);

    for (const std::string& path : paths) {
        Add(path);
    }
    ASSERT_EQ(Hivemesh_StartContentLengthCheck(), HIVEMESH_OK);
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_CONTENT_LENGTH_DONE));
    EXPECT_EQ(Total(), 500u);
    EXPECT_EQ(Count(HIVEMESH_EVENT_CONTENT_LENGTH_FAILED), 1u);
}

// Each of these fails its run with 526; the last two without any request.
TEST_F(ContentLengthCheckTest, UnusableUrlsFailTheRun) {
    server_.addContent("/no-length", "body");
    HttpFault noLength;
    noLength.omitContentLength = true;
    server_.setFault("/no-length", noLength);
    server_.addContent("/zero", "body");
    HttpFault zero;
    zero.contentLength = "0";
    server_.setFault("/zero", zero);
    const std::string urls[] = {server_.url("/no-length"), server_.url("/zero"), "ftp://127.0.0.1/file", ""};

    std::size_t failures = 0;
    for (const std::string& url : urls) {
        SCOPED_TRACE(url);
        ASSERT_EQ(Hivemesh_AddContentLengthUrl(url.c_str()), HIVEMESH_OK);
        ASSERT_EQ(Hivemesh_StartContentLengthCheck(), HIVEMESH_OK);
        ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_CONTENT_LENGTH_FAILED, RecordingTarget::kDefaultWait,
                                         ++failures));
    }
    EXPECT_EQ(server_.requestCount(), 2u);
    EXPECT_EQ(Count(HIVEMESH_EVENT_CONTENT_LENGTH_DONE), 0u);
}

// More URLs than five, each answered slowly: the server never sees more than one request at once.
TEST_F(ContentLengthCheckTest, AsksTheUrlsOneAtATime) {
    HttpFault slow;
    slow.delayBeforeHead = 100ms;
    for (int i = 0; i < 7; ++i) {
        const std::string path = "/f" + std::to_string(i);
        server_.addContent(path, std::string(10 + i, 'x'));
        server_.setFault(path, slow);
        Add(path);
    }
    ASSERT_EQ(Hivemesh_StartContentLengthCheck(), HIVEMESH_OK);
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_CONTENT_LENGTH_DONE));
    EXPECT_EQ(Total(), 7u * 10 + 21);
    EXPECT_EQ(server_.requestCount(), 7u);
    EXPECT_EQ(server_.maxInFlight(), 1u);
}

// Without a checker the start and the total fail; a checker whose list is empty reports 0 at once, on the
// calling thread.
TEST_F(ContentLengthCheckTest, StartWithoutUrls) {
    std::uint64_t total = 7;
    EXPECT_EQ(Hivemesh_StartContentLengthCheck(), HIVEMESH_ERR_FAILED);
    EXPECT_EQ(Hivemesh_GetTotalContentLength(&total), HIVEMESH_ERR_FAILED);
    EXPECT_EQ(total, 7u);

    server_.addContent("/a.bin", "abc");
    Add("/a.bin");
    ASSERT_EQ(Hivemesh_StartContentLengthCheck(), HIVEMESH_OK);
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_CONTENT_LENGTH_DONE));
    ASSERT_EQ(Total(), 3u);

    ASSERT_EQ(Hivemesh_StartContentLengthCheck(), HIVEMESH_OK);
    EXPECT_EQ(Count(HIVEMESH_EVENT_CONTENT_LENGTH_DONE), 2u);
    EXPECT_EQ(Total(), 0u);
}

// Closing the library while a size request hangs cancels it and returns; no size-check event follows.
TEST_F(ContentLengthCheckTest, FinalizeDuringAHangingRequestCancelsIt) {
    server_.addContent("/held", "body");
    HttpFault hold;
    hold.holdBeforeHead = true;
    server_.setFault("/held", hold);
    // Only the cancel can end the held request: its receive time-out lies beyond any wait of the test.
    LibrarySettings settings = hosts_.Settings();
    settings.receiveTimeout = test_support::kTimeOutNoTestWaitsOut;
    hosts_.Apply(settings);
    Add("/held");
    ASSERT_EQ(Hivemesh_StartContentLengthCheck(), HIVEMESH_OK);
    ASSERT_TRUE(server_.waitForInFlight(1));

    test_support::WithDeadlockWatchdog(
        "Hivemesh_Finalize", [] { EXPECT_EQ(Hivemesh_Finalize(), HIVEMESH_OK); },
        test_support::kHungCallWait);
    EXPECT_EQ(Count(HIVEMESH_EVENT_CONTENT_LENGTH_DONE) + Count(HIVEMESH_EVENT_CONTENT_LENGTH_FAILED), 0u);
}

} // namespace
} // namespace library_test
