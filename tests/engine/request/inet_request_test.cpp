/*
 * Tests CInetRequest directly, then drives it through CSessionWorker and CSessionHttpCall, all
 * against a loopback HTTP server whose faults shape each response. The direct tests cover refused
 * schemes, the header lines a request adds, header queries by number and by text, reads, early
 * body ends, repeated Close and the order of status callbacks. TestSession then runs attempts the
 * way a session does: the shared head runs on its worker, the body is read in 64-byte pieces, and
 * exactly one final listener call ends each attempt. That call may start a successor on the same
 * worker or hand the session to the reaper. A single global ProcedureCounter counts worker
 * procedures that have returned, across all tests.
 */
#include "hivemesh/engine/library_settings.h"
#include "hivemesh/engine/request/inet_request.h"
#include "hivemesh/engine/request/reaper.h"
#include "hivemesh/engine/request/session_worker.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "tests/support/deadlock_watchdog.h"
#include "tests/support/hermetic_library.h"
#include "tests/support/loopback_http_server.h"

#include <condition_variable>
#include <fstream>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using test_support::HttpFault;
using test_support::LoopbackHttpServer;

class InetRequestTest : public ::testing::Test {
protected:
    // Library settings are process-wide, so they are set here for every test. The referrer set
    // here is the value the header test expects.
    InetRequestTest() {
        LibrarySettings settings = DefaultLibrarySettings();
        settings.referrerUrl = "http://web.example";
        settings.connectTimeout = 5s;
        settings.receiveTimeout = 10s;
        SetLibrarySettingsForTesting(settings);
    }

    LoopbackHttpServer server;
};

// A non-http scheme fails in Open with INET_E_UNKNOWN_PROTOCOL before any connection, which the
// request count of 0 confirms.
TEST_F(InetRequestTest, OtherSchemesAreRefusedWithoutTraffic) {
    CInetRequest request;
    EXPECT_EQ(
        request.Open("ftp://127.0.0.1:" + std::to_string(server.port()) + "/file", nullptr, nullptr, nullptr),
        INET_E_UNKNOWN_PROTOCOL);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(InetRequestTest, HeaderBlockFillsLanguageAndConnectionWhereEmpty) {
    server.addContent("/file", "x");
    // Map keys are lowercase header names and values are whole header lines. The expected pairs
    // are name and value as the server parsed them.
    const struct {
        const char* name;
        bool withMap;
        InetHeaderMap map;
        std::vector<std::pair<std::string, std::string>> expected; // the three lines, in any order
    } cases[] = {
        {"no map", false, {}, {{"Accept-Language", "ko"}, {"Connection", "keep-alive"}}},
        {"range only",
         true,
         {{"range", "Range: bytes=1000-"}},
         {{"Range", "bytes=1000-"}, {"Accept-Language", "ko"}, {"Connection", "keep-alive"}}},
        {"connection set",
         true,
         {{"connection", "Connection: close"}},
         {{"Accept-Language", "ko"}, {"Connection", "close"}}},
    };
    for (const auto& c : cases) {
        // The map is copied because Open adds the lines it fills in. After Open, "range only" has
        // 3 entries and "connection set" has 2, with its "close" kept.
        InetHeaderMap map = c.map;
        CInetRequest request;
        ASSERT_EQ(request.Open(server.url("/file"), nullptr, nullptr, c.withMap ? &map : nullptr), 0)
            << c.name;
        const auto head = server.requests("/file").back();
        for (const auto& [name, value] : c.expected) {
            // A count of exactly 1 shows that a Connection line already in the map is not sent a
            // second time.
            EXPECT_EQ(head.headerCount(name), 1u) << c.name << ' ' << name;
            EXPECT_EQ(head.header(name), value) << c.name << ' ' << name;
        }
        EXPECT_EQ(head.header("User-Agent"), "ZoltenClient");
        EXPECT_EQ(head.header("Referer"), "http://web.example");
        if (c.withMap) {
            EXPECT_EQ(map.size(), c.expected.size()) << c.name;
            EXPECT_FALSE(map["accept-language"].empty());
            EXPECT_FALSE(map["connection"].empty());
        }
    }
}

TEST_F(InetRequestTest, HeaderNumbersAndTexts) {
    // The generated body is longer than 32 bits can count, so its length is read with the 64-bit
    // number flag to get it whole.
    server.addGenerated("/huge", 5000000000ull);
    server.addContent("/letter", "abc");
    HttpFault letter;
    letter.contentLength = "3a";
    server.setFault("/letter", letter);

    CInetRequest request;
    ASSERT_EQ(request.Open(server.url("/huge"), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(request.GetHeaderNumber(HTTP_QUERY_STATUS_CODE), 200u);
    EXPECT_EQ(request.GetHeaderNumber(HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER64), 5000000000ull);
    EXPECT_EQ(request.GetHeaderText(HTTP_QUERY_CONTENT_LENGTH), "5000000000");
    EXPECT_EQ(request.GetHeaderText(HTTP_QUERY_CONTENT_TYPE), "application/octet-stream");
    EXPECT_EQ(request.GetHeaderText(HTTP_QUERY_STATUS_CODE), "200");

    // A header missing from the response reads as empty text.
    EXPECT_EQ(request.GetHeaderText(HTTP_QUERY_CONTENT_RANGE), "");
    request.Close();

    // A range starting at 4999999990 asks for the last ten bytes. The server answers 206, with a
    // range ending at 4999999999 out of 5000000000.
    InetHeaderMap ranged{{"range", "Range: bytes=4999999990-"}};
    ASSERT_EQ(request.Open(server.url("/huge"), nullptr, nullptr, &ranged), 0);
    EXPECT_EQ(request.GetHeaderNumber(HTTP_QUERY_STATUS_CODE), 206u);
    EXPECT_EQ(request.GetHeaderText(HTTP_QUERY_CONTENT_RANGE), "bytes 4999999990-4999999999/5000000000");

    // Two bytes cannot hold "200" and its terminator. QueryInfo fails with the insufficient-buffer
    // code and writes the length it needs, 4, back into length.
    std::uint32_t length = 2;
    char small[2];
    EXPECT_EQ(request.QueryInfo(HTTP_QUERY_STATUS_CODE, small, length),
              HresultFromWin32(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(length, 4u);
    request.Close();

    // A length of "3a" is not a number, so it reads as 0 rather than 3. A missing length also
    // reads as 0, and as empty text.
    ASSERT_EQ(request.Open(server.url("/letter"), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(request.GetHeaderNumber(HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER64), 0u);
    request.Close();

    HttpFault noLength;
    noLength.omitContentLength = true;
    server.setFault("/letter", noLength);
    ASSERT_EQ(request.Open(server.url("/letter"), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(request.GetHeaderNumber(HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER64), 0u);
    EXPECT_EQ(request.GetHeaderText(HTTP_QUERY_CONTENT_LENGTH), "");
}

TEST_F(InetRequestTest, ReadWithoutBufferReportsWhatWaitsAndConsumesNothing) {
    server.addContent("/file", "0123456789");
    CInetRequest request;
    ASSERT_EQ(request.Open(server.url("/file"), nullptr, nullptr, nullptr), 0);
    // count starts at 99 to show that Read overwrites it. A null buffer of size 0 reports how many
    // bytes wait (1 to 10) and consumes none, since the next read still returns all ten.
    std::uint32_t count = 99;
    ASSERT_EQ(request.Read(nullptr, 0, count), 0);
    EXPECT_GT(count, 0u);
    EXPECT_LE(count, 10u);

    char buffer[32];
    ASSERT_EQ(request.Read(buffer, sizeof buffer, count), 0);
    EXPECT_EQ(std::string(buffer, count), "0123456789");
    // At the end of the body, Read succeeds with a count of 0; RunAttempt's loop relies on this to
    // stop.
    ASSERT_EQ(request.Read(buffer, sizeof buffer, count), 0);
    EXPECT_EQ(count, 0u);
}

// The header promises 5 bytes but the body has 3. The first read succeeds with 3 bytes, and the
// next read returns a negative result with a count of 0.
TEST_F(InetRequestTest, ABodyEndingEarlyFailsTheReadThatFindsTheEnd) {
    server.addContent("/short", "abc");
    HttpFault five;
    five.contentLength = "5";
    server.setFault("/short", five);
    CInetRequest request;
    ASSERT_EQ(request.Open(server.url("/short"), nullptr, nullptr, nullptr), 0);
    char buffer[5];
    std::uint32_t count = 0;
    ASSERT_EQ(request.Read(buffer, sizeof buffer, count), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_LT(request.Read(buffer, sizeof buffer, count), 0);
    EXPECT_EQ(count, 0u);
}

// Close on a request that was never opened does nothing. Afterwards Read fails and header numbers
// read 0.
TEST_F(InetRequestTest, CloseIsHarmlessAnyNumberOfTimes) {
    CInetRequest never;
    never.Close();
    never.Close();
    std::uint32_t count = 1;
    EXPECT_LT(never.Read(nullptr, 0, count), 0);
    EXPECT_EQ(never.GetHeaderNumber(HTTP_QUERY_STATUS_CODE), 0u);
}

// Holds the statuses and their texts in callback order, at matching positions.
struct StatusLog {
    std::vector<std::uint32_t> statuses;
    std::vector<std::string> texts;
};

// For REQUEST_SENT and RESPONSE_RECEIVED, info is a 32-bit count (its length is checked) and is
// stored as decimal text. For any other status, info is read as a C string, or stored as empty
// text when it is null.
void RecordStatus(void* context, std::uint32_t status, const void* info, std::uint32_t infoLength) {
    auto* log = static_cast<StatusLog*>(context);
    log->statuses.push_back(status);
    if (status == INTERNET_STATUS_REQUEST_SENT || status == INTERNET_STATUS_RESPONSE_RECEIVED) {
        EXPECT_EQ(infoLength, sizeof(std::uint32_t));
        log->texts.push_back(std::to_string(*static_cast<const std::uint32_t*>(info)));
    } else {
        log->texts.push_back(info ? static_cast<const char*>(info) : "");
    }
}

// The callback must see the whole sequence from name resolution to closing the connection, in
// order. The first two texts carry the resolved host.
TEST_F(InetRequestTest, StatusCallbackSeesTheRequestProgress) {
    server.addContent("/file", "abc");
    StatusLog log;
    CInetRequest request;
    ASSERT_EQ(request.Open(server.url("/file"), &RecordStatus, &log, nullptr), 0);
    request.Close();
    EXPECT_EQ(log.statuses, (std::vector<std::uint32_t>{
                                INTERNET_STATUS_RESOLVING_NAME, INTERNET_STATUS_NAME_RESOLVED,
                                INTERNET_STATUS_CONNECTED_TO_SERVER, INTERNET_STATUS_SENDING_REQUEST,
                                INTERNET_STATUS_REQUEST_SENT, INTERNET_STATUS_RESPONSE_RECEIVED,
                                INTERNET_STATUS_CONNECTION_CLOSED}));
    EXPECT_EQ(log.texts[0], "127.0.0.1");
    EXPECT_EQ(log.texts[1], "127.0.0.1");
}

// ---- Session workers ----

const SessionHttpSteps kBodySteps{"CTestSession", {200, 206}, true};

// Counts worker procedures that returned.
class ProcedureCounter {
public:
    // The counter is incremented under the lock before notifying. WaitFor waits up to 10 seconds
    // for at least `count` returns, counted since the process started.
    void Ended() {
        std::lock_guard lock(mutex_);
        ++ended_;
        changed_.notify_all();
    }
    bool WaitFor(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return ended_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int ended_ = 0;
};
// One counter is shared by all tests; HttpProc bumps it only after RunAttempt has returned.
ProcedureCounter procedures;

// A session in miniature: each attempt runs the shared head on a worker, reads the body, and records
// the listener calls. The final listener call may start a successor (`attemptsLeft`) or let the session go
// through the reaper (`deletedOnFinish`, set once the session is deleted).
class TestSession : public nwIHttpClientExEventListener {
public:
    explicit TestSession(std::string url) : url_(std::move(url)) {}
    // The destructor waits for the worker first, so no attempt still uses the session. Only then
    // does it fulfil deletedOnFinish, which tells the reaper test that deletion finished.
    ~TestSession() override {
        worker.Wait();
        if (deletedOnFinish)
            deletedOnFinish->set_value();
    }

    // Passes this session as owner along with its URL, then starts HttpProc on the session's own
    // worker.
    void Begin() {
        SessionThreadParam param;
        param.pOwner = this;
        param.strUrl = url_;
        worker.Start(&TestSession::HttpProc, param);
    }

    // The count is taken after RunAttempt returns, which is also after a final call that started a
    // successor or handed the session to the reaper.
    static void HttpProc(SessionThreadParam param) {
        RunAttempt(param);
        procedures.Ended();
    }

    // When RunHead refuses the response, it makes the attempt's final call itself, for example
    // "closed" after "connected", and no body is read.
    static void RunAttempt(const SessionThreadParam& param) {
        CSessionHttpCall call(param, kBodySteps);
        auto* self = static_cast<TestSession*>(param.pOwner);
        if (call.RunHead(self->worker, nullptr) != 0)
            return;
        std::vector<std::uint8_t> buffer(64);
        std::uint64_t total = 0;
        std::uint32_t count = 0;
        // Reads until a read fails or returns zero bytes, passing each piece to
        // OnHttpClientExReceiveData.
        while (call.Request().Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), count) == 0 &&
               count > 0) {
            param.pOwner->OnHttpClientExReceiveData(param.dwContext, buffer.data(), count);
            total += count;
        }
        // The bytes received are compared with the length the head reported. A 3-byte body against
        // a length of 5 ends in a receive time-out, and a full body ends in completion.
        if (total >= call.ContentLength())
            param.pOwner->OnHttpClientExReceiveComplete(param.dwContext);
        else
            param.pOwner->OnHttpClientExReceiveTimeout(param.dwContext);
    }

    void OnHttpClientExConnected(std::uint32_t) override { Record("connected"); }
    // Records the status the worker saw, giving for example "response 200".
    void OnHttpClientExResponse(std::uint32_t) override {
        Record("response " + std::to_string(worker.Status()));
    }
    std::int32_t OnHttpClientExReceiveData(std::uint32_t, const std::uint8_t* data,
                                           std::uint32_t length) override {
        // The body is appended under the lock because the test thread reads it through Body.
        std::lock_guard lock(mutex_);
        body_.append(reinterpret_cast<const char*>(data), length);
        return static_cast<std::int32_t>(length);
    }
    void OnHttpClientExReceiveComplete(std::uint32_t) override { Finish("complete"); }
    void OnHttpClientExSendComplete(std::uint32_t) override {}
    void OnHttpClientExClosed(std::uint32_t) override { Finish("closed"); }
    void OnHttpClientExConnectTimeout(std::uint32_t) override { Finish("connect timeout"); }
    void OnHttpClientExReceiveTimeout(std::uint32_t) override { Finish("receive timeout"); }
    void OnHttpClientExHostUnreach(std::uint32_t) override {}

    std::vector<std::string> Calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::string Body() const {
        std::lock_guard lock(mutex_);
        return body_;
    }

    CSessionWorker worker;
    // Each final call that finds this above 0 decrements it and starts one more attempt. 4
    // therefore means five attempts in all.
    int attemptsLeft = 0;                          // further attempts the final call starts
    std::promise<void>* deletedOnFinish = nullptr; // set: the final call lets the session go
    // When set, Finish calls Wait on the worker from inside that worker's own final call.
    bool waitInFinalCall = false;

private:
    void Record(const std::string& call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
    }
    // After recording the call, Finish either starts a successor through Begin on the same worker
    // or, when deletedOnFinish is set, gives the reaper ownership of this heap-allocated session.
    // It returns right after either step and touches no member afterwards.
    void Finish(const std::string& call) {
        Record(call);
        if (waitInFinalCall)
            worker.Wait(); // on its own worker: returns at once
        if (attemptsLeft > 0) {
            --attemptsLeft;
            Begin();
            return;
        }
        if (deletedOnFinish)
            CReaper::Library().Delete(std::unique_ptr<TestSession>(this));
    }

    std::string url_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::string body_;
};

// Log lines carry the "[SDK]" prefix and the steps' name "CTestSession". They show the procedure
// with its URL and each status callback by name.
TEST_F(InetRequestTest, WorkerReportsAnAcceptedResponseAndItsBody) {
    ut_LogReset();
    server.addContent("/file", "the body");
    TestSession session(server.url("/file"));
    session.Begin();
    session.worker.Wait();
    EXPECT_EQ(session.Calls(), (std::vector<std::string>{"connected", "response 200", "complete"}));
    EXPECT_EQ(session.Body(), "the body");
    EXPECT_EQ(session.worker.ContentLength(), 8u);

    std::ifstream log(ut_GetLogPath());
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("[SDK]CTestSession::HttpProc(url=" + server.url("/file") + ")"),
              std::string::npos);
    EXPECT_NE(text.str().find("[SDK]CTestSession::InetStatusCallback(RESOLVING_NAME): 127.0.0.1"),
              std::string::npos);
    EXPECT_NE(text.str().find("[SDK]CTestSession::InetStatusCallback(CONNECTION_CLOSED)"), std::string::npos);
}

// A 404, a length of 0, a missing length or a non-numeric length is refused in the head: the
// attempt gets "connected" then "closed" and no response call. A short body passes the head and
// ends in a receive time-out. An ftp URL ends with "closed" and no connection.
TEST_F(InetRequestTest, WorkerRefusesResponsesOutsideTheAcceptedSet) {
    server.addContent("/file", "abc");
    const struct {
        const char* name;
        HttpFault fault;
        std::vector<std::string> calls;
    } cases[] = {
        {"status 404", HttpFault{.status = 404, .body = "no"}, {"connected", "closed"}},
        {"length 0", HttpFault{.contentLength = "0"}, {"connected", "closed"}},
        {"length absent", HttpFault{.omitContentLength = true}, {"connected", "closed"}},
        {"length letter", HttpFault{.contentLength = "x"}, {"connected", "closed"}},
        {"body short", HttpFault{.contentLength = "5"}, {"connected", "response 200", "receive timeout"}},
    };
    for (const auto& c : cases) {
        server.setFault("/file", c.fault);
        TestSession session(server.url("/file"));
        session.Begin();
        session.worker.Wait();
        EXPECT_EQ(session.Calls(), c.calls) << c.name;
    }

    TestSession ftp("ftp://127.0.0.1/file");
    ftp.Begin();
    ftp.worker.Wait();
    EXPECT_EQ(ftp.Calls(), (std::vector<std::string>{"closed"}));
}

// Each attempt starts its successor from its own final call, yet Wait from the test thread returns
// only after the last one. Four further attempts give 5 requests, and two calls each give 10.
TEST_F(InetRequestTest, WaitFromAnotherThreadWaitsForTheWholeChainOfSuccessors) {
    HttpFault missing;
    missing.status = 404;
    server.setFault("/gone", missing);
    TestSession session(server.url("/gone"));
    session.attemptsLeft = 4;
    session.waitInFinalCall = true;
    session.Begin();
    session.worker.Wait();
    EXPECT_EQ(server.requestCount("/gone"), 5u);
    EXPECT_EQ(session.Calls().size(), 10u);
    EXPECT_EQ(session.attemptsLeft, 0);
}

// The first attempt's final call starts the successor. The successor's final call hands the
// session to the reaper while that procedure is still running, so deletion must wait for it; both
// procedures returning is checked through the global counter.
TEST_F(InetRequestTest, ASessionLetGoInsideItsFinalCallEndsCleanlyOnTheReaper) {
    server.addContent("/file", "abc");
    std::promise<void> deleted;
    auto* session = new TestSession(server.url("/file"));
    session->attemptsLeft = 1; // let go on the successor, with its predecessor ending
    session->deletedOnFinish = &deleted;
    session->Begin();
    EXPECT_EQ(deleted.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(server.waitForRequests("/file", 2));
    // The reaper's deletion joined both workers, each after it had closed its request.
    EXPECT_TRUE(procedures.WaitFor(2));
}

// The server stalls after 10 bytes, and the time-out set below lies beyond any wait, so only the
// cancel can end the request. The watchdog fails the test if stopping hangs past kHungCallWait.
// Although 5 attempts were left, only one request arrives, because Start refuses to start while
// the worker is stopping.
TEST_F(InetRequestTest, StoppingCancelsTheRunningRequestAndStartsNoMoreWorkers) {
    server.addGenerated("/stall", 1000000);
    HttpFault stall;
    stall.stallAfterBytes = 10;
    server.setFault("/stall", stall);
    // Only the cancel can end the stalled request: its receive time-out lies beyond any wait of the test.
    LibrarySettings settings = GetLibrarySettings();
    settings.receiveTimeout = test_support::kTimeOutNoTestWaitsOut;
    SetLibrarySettingsForTesting(settings);
    TestSession session(server.url("/stall"));
    session.attemptsLeft = 5;
    session.Begin();
    ASSERT_TRUE(server.waitForRequests("/stall", 1));

    test_support::WithDeadlockWatchdog(
        "the stop of a stalled request",
        [&] {
            session.worker.MarkStopping();
            session.worker.Wait();
        },
        test_support::kHungCallWait);
    // Cancelled while waiting for the head or for the body.
    EXPECT_THAT(session.Calls().back(), ::testing::AnyOf("closed", "receive timeout"));
    EXPECT_EQ(server.requestCount("/stall"), 1u);
    EXPECT_FALSE(session.worker.Start(&TestSession::HttpProc, SessionThreadParam{}));

    // ClearStopping allows starts again, and releasing the fault lets the server send the whole
    // body. A single attempt then ends in "complete".
    session.worker.ClearStopping();
    server.release("/stall");
    session.attemptsLeft = 0;
    session.Begin();
    session.worker.Wait();
    EXPECT_EQ(session.Calls().back(), "complete");
}

} // namespace
