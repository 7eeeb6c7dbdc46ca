/*
 * Exercises the port HTTP client against LoopbackHttpServer, a local server whose per-path
 * HttpFault shapes each answer. Faults include wrong or missing lengths, stalls ended by
 * release(), dropped connections, redirects and a held head. The pure parsers ParseContentLength,
 * ParseContentRange and ResolveRedirect are checked through case tables. HttpRequest is driven as
 * Open, then StatusCode and ContentLength, then Read or Available, until an error or a zero-byte
 * read marks the end. Cancellation goes through an atomic flag the options point to, and progress
 * goes through a status callback.
 */
#include "port/http_head.h"
#include "port/http_request.h"
#include "port/http_url.h"
#include "tests/support/deadlock_watchdog.h"
#include "tests/support/hermetic_library.h"
#include "tests/support/loopback_http_server.h"

#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using port::HttpError;
using port::HttpRequest;
using port::HttpRequestOptions;
using test_support::HttpFault;
using test_support::LoopbackHttpServer;

// Short time-outs keep a broken case from hanging long; the head test looks for this user agent.
HttpRequestOptions Options() {
    HttpRequestOptions options;
    options.userAgent = "TestAgent";
    options.connectTimeout = 5s;
    options.receiveTimeout = 10s;
    return options;
}

// Reads the whole body in buffers of `chunk` bytes; the error of the read that ended it.
HttpError ReadAll(HttpRequest& request, std::size_t chunk, std::string& body) {
    std::vector<char> buffer(chunk);
    for (;;) {
        std::size_t got = 0;
        const HttpError error = request.Read(buffer.data(), buffer.size(), got);
        // Bytes are kept even when the read reports an error, so callers see everything that came
        // before a drop or time-out.
        body.append(buffer.data(), got);
        // A zero-byte read without an error ends the body; the first error also ends the loop.
        if (error != HttpError::None || got == 0)
            return error;
    }
}

// Zero stands both for a real zero and for anything refused. Signs, letters and overflow give 0,
// and so does the all-ones value "18446744073709551615", while one less parses exactly.
TEST(HttpContentLength, OnlyDecimalDigitsThatFitIn64Bits) {
    const struct {
        const char* text;
        std::uint64_t expected;
    } cases[] = {
        {"", 0},
        {"0", 0},
        {"00042", 42},
        {"12a", 0},
        {"-5", 0},
        {"+5", 0},
        {"5000000000", 5000000000ull},
        {"18446744073709551614", 18446744073709551614ull},
        {"18446744073709551615", 0}, // all one bits counts as overflow
        {"18446744073709551616", 0},
        {"99999999999999999999999", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(port::ParseContentLength(c.text), c.expected) << '"' << c.text << '"';
}

// The range is inclusive and needs first <= last < total. For example, "bytes 0-99/99" fails
// because its last byte, 99, is not below 99. A "*" total is taken and leaves total empty, and the
// unit's case and extra blanks are accepted.
TEST(HttpContentRange, OnlyAWholeByteRangeWithinItsTotal) {
    using port::ContentRange;
    const struct {
        const char* text;
        std::optional<ContentRange> expected;
    } cases[] = {
        {"bytes 0-99/100", ContentRange{0, 99, 100}},
        {"bytes 1000-49999/50000", ContentRange{1000, 49999, 50000}},
        {"Bytes  7-7/*", ContentRange{7, 7, std::nullopt}},
        {"bytes 4999999990-4999999999/5000000000", ContentRange{4999999990ull, 4999999999ull, 5000000000ull}},
        {"bytes 0-99/99", std::nullopt},  // the last byte lies past the total
        {"bytes 10-9/100", std::nullopt}, // the last byte comes before the first
        {"bytes */100", std::nullopt},    // the form of a 416 answer
        {"bytes 0-99", std::nullopt},
        {"bytes=0-99/100", std::nullopt},
        {"bytes0-99/100", std::nullopt},
        {"items 0-99/100", std::nullopt},
        {"bytes -5-99/100", std::nullopt},
        {"bytes 0-+9/100", std::nullopt},
        {"bytes 0-99/1e3", std::nullopt},
        {"bytes 0-99/18446744073709551616", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<ContentRange> range = port::ParseContentRange(c.text);
        // Stopping here on a mismatch keeps the lines below from reading an empty expected value.
        ASSERT_EQ(range.has_value(), c.expected.has_value()) << '"' << c.text << '"';
        if (range) {
            EXPECT_EQ(range->first, c.expected->first) << c.text;
            EXPECT_EQ(range->last, c.expected->last) << c.text;
            EXPECT_EQ(range->total, c.expected->total) << c.text;
        }
    }
}

TEST(HttpRequestTest, StatusAndContentLengthComeFromTheHead) {
    LoopbackHttpServer server;
    server.addContent("/plain", "hello");
    const struct {
        const char* name;
        const char* contentLength; // null: the true length
        bool omit;
        std::uint64_t expected;
    } cases[] = {
        {"true length", nullptr, false, 5},
        {"zero", "0", false, 0},
        {"absent", nullptr, true, 0},
        {"letter", "5x", false, 0},
    };
    for (const auto& c : cases) {
        // A fresh fault per case, so fields a case leaves alone keep their defaults.
        HttpFault fault;
        if (c.contentLength)
            fault.contentLength = std::string(c.contentLength);
        fault.omitContentLength = c.omit;
        server.setFault("/plain", fault);
        HttpRequest request;
        ASSERT_EQ(request.Open(server.url("/plain"), Options()), HttpError::None) << c.name;
        EXPECT_EQ(request.StatusCode(), 200u) << c.name;
        EXPECT_EQ(request.ContentLength(), c.expected) << c.name;
    }

    // A path never added answers 404, yet Open succeeds: an error status is an answer, not a
    // transport error.
    HttpRequest missing;
    ASSERT_EQ(missing.Open(server.url("/nothing-here"), Options()), HttpError::None);
    EXPECT_EQ(missing.StatusCode(), 404u);
}

TEST(HttpRequestTest, LengthBeyondFourGigabytesIsExactAndACancelEndsTheBody) {
    LoopbackHttpServer server;
    // Five billion is above 4294967295, so a length held in 32 bits would come out wrong.
    server.addGenerated("/huge", 5000000000ull);
    std::atomic<bool> cancel{false};
    HttpRequestOptions options = Options();
    options.cancel = &cancel;
    HttpRequest request;
    ASSERT_EQ(request.Open(server.url("/huge"), options), HttpError::None);
    EXPECT_EQ(request.ContentLength(), 5000000000ull);

    std::string first(1 << 20, '\0');
    std::size_t got = 0;
    ASSERT_EQ(request.Read(first.data(), first.size(), got), HttpError::None);
    ASSERT_EQ(got, first.size());
    EXPECT_EQ(first, LoopbackHttpServer::generatedBytes(0, first.size()));

    // Set between reads, so the very next Read must return Cancelled instead of more bytes.
    cancel = true;
    EXPECT_EQ(request.Read(first.data(), first.size(), got), HttpError::Cancelled);
}

TEST(HttpRequestTest, ReadFillsTheWholeBufferUntilTheBodyEnds) {
    LoopbackHttpServer server;
    // 3 * 1048576 + 12345 = 3158073 bytes: three full buffers and a tail.
    const std::uint64_t size = 3 * (1 << 20) + 12345;
    server.addGenerated("/file", size);
    HttpRequest request;
    ASSERT_EQ(request.Open(server.url("/file"), Options()), HttpError::None);

    std::vector<char> buffer(1 << 20);
    std::vector<std::size_t> reads;
    std::string body;
    for (;;) {
        std::size_t got = 0;
        ASSERT_EQ(request.Read(buffer.data(), buffer.size(), got), HttpError::None);
        reads.push_back(got);
        body.append(buffer.data(), got);
        if (got == 0)
            break;
    }
    // Every read but the last fills the whole buffer, instead of returning whatever bytes had
    // arrived so far.
    EXPECT_EQ(reads, (std::vector<std::size_t>{1 << 20, 1 << 20, 1 << 20, 12345, 0}));
    EXPECT_EQ(body, LoopbackHttpServer::generatedBytes(0, size));
}

TEST(HttpRequestTest, AvailableWaitsForBytesAndConsumesNothing) {
    LoopbackHttpServer server;
    server.addContent("/small", "0123456789");
    HttpRequest request;
    ASSERT_EQ(request.Open(server.url("/small"), Options()), HttpError::None);
    std::size_t available = 0;
    ASSERT_EQ(request.Available(available), HttpError::None);
    EXPECT_GT(available, 0u);
    // Available may report only part of the ten bytes, but must report some and must not consume
    // them, as the full body read next shows.
    EXPECT_LE(available, 10u);
    std::string body;
    EXPECT_EQ(ReadAll(request, 4, body), HttpError::None);
    EXPECT_EQ(body, "0123456789");
    ASSERT_EQ(request.Available(available), HttpError::None);
    // Once the body is consumed nothing more waits.
    EXPECT_EQ(available, 0u);
}

// The reads that the plain-HTTP road makes: ask how many bytes wait, then read just those. Bytes that came
// before a stall are handed out at once, without waiting for more.
TEST(HttpRequestTest, AvailableHandsOutTheBytesBeforeAStallWithoutWaitingForMore) {
    LoopbackHttpServer server;
    constexpr std::size_t kPrefix = 300000;
    server.addGenerated("/stall", 1000000);
    server.setFault("/stall", HttpFault{.stallAfterBytes = kPrefix});
    HttpRequestOptions options = Options();
    // Long enough that the stall cannot time out before release() ends it.
    options.receiveTimeout = 60s;
    HttpRequest request;
    ASSERT_EQ(request.Open(server.url("/stall"), options), HttpError::None);

    std::string body;
    while (body.size() < kPrefix) {
        std::size_t available = 0;
        ASSERT_EQ(request.Available(available), HttpError::None);
        ASSERT_GT(available, 0u);
        // Available never counts past the stall at 300000 bytes, so no call waits for bytes that
        // are held back.
        ASSERT_LE(body.size() + available, kPrefix);
        std::string chunk(available, '\0');
        std::size_t got = 0;
        ASSERT_EQ(request.Read(chunk.data(), chunk.size(), got), HttpError::None);
        // Read hands out exactly what Available announced.
        ASSERT_EQ(got, available);
        body += chunk;
    }
    EXPECT_EQ(body, LoopbackHttpServer::generatedBytes(0, kPrefix));

    server.release("/stall");
    // ReadAll appends to the prefix already read, so the comparison covers the whole million
    // bytes.
    EXPECT_EQ(ReadAll(request, 1 << 16, body), HttpError::None);
    EXPECT_EQ(body, LoopbackHttpServer::generatedBytes(0, 1000000));
}

// The first read comes before any body byte was held: it waits for the body, or finds its early end.
TEST(HttpRequestTest, AReadBeforeAnyBodyByteWaitsForTheBody) {
    LoopbackHttpServer server;
    server.addContent("/held", "held back");
    // With the stall at zero bytes, the body is held until release() comes after Open, so the
    // first Read has to wait for it.
    server.setFault("/held", HttpFault{.stallAfterBytes = 0});
    server.addContent("/empty", "");
    // Announces three bytes but sends none: the body ends before its first byte.
    server.setFault("/empty", HttpFault{.contentLength = "3"});

    HttpRequest request;
    ASSERT_EQ(request.Open(server.url("/held"), Options()), HttpError::None);
    server.release("/held");
    std::string body;
    EXPECT_EQ(ReadAll(request, 64, body), HttpError::None);
    EXPECT_EQ(body, "held back");

    // The same request object is opened again for the second path.
    ASSERT_EQ(request.Open(server.url("/empty"), Options()), HttpError::None);
    char buffer[8];
    // Starts at 1 to show that the failing Read writes 0 into it.
    std::size_t got = 1;
    EXPECT_EQ(request.Read(buffer, sizeof buffer, got), HttpError::ConnectionAborted);
    EXPECT_EQ(got, 0u);
}

TEST(HttpRequestTest, ABodyShorterThanItsLengthIsAnErrorAfterItsBytes) {
    LoopbackHttpServer server;
    server.addContent("/short", "abc");
    HttpFault announcedFive;
    announcedFive.contentLength = "5";
    server.setFault("/short", announcedFive);
    server.addGenerated("/dropped", 100000);
    HttpFault drop;
    drop.dropAfterBytes = 70000;
    server.setFault("/dropped", drop);

    HttpRequest request;
    ASSERT_EQ(request.Open(server.url("/short"), Options()), HttpError::None);
    std::string body;
    // Only three of the five announced bytes come; those three are returned, then
    // ConnectionAborted.
    EXPECT_EQ(ReadAll(request, 64, body), HttpError::ConnectionAborted);
    EXPECT_EQ(body, "abc");

    ASSERT_EQ(request.Open(server.url("/dropped"), Options()), HttpError::None);
    body.clear();
    EXPECT_EQ(ReadAll(request, 1 << 20, body), HttpError::ConnectionAborted);
    // The connection drops after 70000 of 100000 bytes: everything before the drop arrives, then
    // ConnectionAborted.
    EXPECT_EQ(body, LoopbackHttpServer::generatedBytes(0, 70000));
}

TEST(HttpRequestTest, RequestHeadCarriesAgentRefererAcceptAndTheCallersLinesVerbatim) {
    LoopbackHttpServer server;
    server.addContent("/file", "x");
    HttpRequestOptions options = Options();
    options.referer = "http://web.example";
    // The caller's lines are sent as given; the blanks inside X-Odd's value survive.
    options.headerLines = {"Range: bytes=7-", "Accept-Language: ko", "X-Odd:  two  blanks"};
    HttpRequest request;
    ASSERT_EQ(request.Open(server.url("/file"), options), HttpError::None);

    const auto heads = server.requests("/file");
    ASSERT_EQ(heads.size(), 1u);
    const auto& head = heads[0];
    EXPECT_EQ(head.method, "GET");
    EXPECT_EQ(head.version, "HTTP/1.1");
    EXPECT_EQ(head.header("User-Agent"), "TestAgent");
    EXPECT_EQ(head.header("Referer"), "http://web.example");
    EXPECT_EQ(head.header("Accept"), "*/*");
    EXPECT_EQ(head.header("Range"), "bytes=7-");
    EXPECT_EQ(head.header("Accept-Language"), "ko");
    EXPECT_EQ(head.header("X-Odd"), "two  blanks");
    // No Accept-Encoding is sent, so the body comes as the server stores it.
    EXPECT_EQ(head.headerCount("Accept-Encoding"), 0u);
}

TEST(HttpRequestTest, RedirectsAreFollowedToHttpWithinTheHopLimit) {
    LoopbackHttpServer server;
    server.addContent("/final", "done");
    HttpFault toFinal;
    toFinal.status = 302;
    toFinal.location = "/final";
    server.setFault("/start", toFinal);
    HttpFault loop;
    loop.status = 301;
    loop.location = server.url("/loop");
    server.setFault("/loop", loop);
    HttpFault toFtp;
    toFtp.status = 302;
    toFtp.location = "ftp://127.0.0.1/file";
    server.setFault("/ftp", toFtp);

    HttpRequest request;
    ASSERT_EQ(request.Open(server.url("/start"), Options()), HttpError::None);
    EXPECT_EQ(request.StatusCode(), 200u);
    std::string body;
    EXPECT_EQ(ReadAll(request, 64, body), HttpError::None);
    EXPECT_EQ(body, "done");

    HttpRequestOptions threeHops = Options();
    threeHops.maxRedirects = 3;
    EXPECT_EQ(request.Open(server.url("/loop"), threeHops), HttpError::RedirectFailed);
    // Four requests reach "/loop": the first plus the three redirects the limit allows, after
    // which Open gives RedirectFailed.
    EXPECT_EQ(server.requestCount("/loop"), 4u);

    // A redirect to a scheme other than http or https fails with UnrecognizedScheme.
    EXPECT_EQ(request.Open(server.url("/ftp"), Options()), HttpError::UnrecognizedScheme);
}

TEST(HttpRedirectTarget, OnlyHttpAndHttpsAndNeverDownToHttp) {
    port::HttpUrl secure;
    ASSERT_EQ(port::ParseHttpUrl("https://a.example/dir/file", secure), HttpError::None);
    port::HttpUrl plain;
    ASSERT_EQ(port::ParseHttpUrl("http://a.example/dir/file", plain), HttpError::None);

    const struct {
        const port::HttpUrl* from;
        const char* location;
        HttpError expected;
        const char* target;
    } cases[] = {
        {&secure, "other", HttpError::None, "https://a.example/dir/other"},
        {&secure, "https://b.example/x", HttpError::None, "https://b.example/x"},
        {&secure, "http://b.example/x", HttpError::RedirectFailed, ""},
        {&plain, "https://b.example/x", HttpError::None, "https://b.example/x"},
        {&plain, "/root", HttpError::None, "http://a.example/root"},
        {&plain, "ftp://b.example/x", HttpError::UnrecognizedScheme, ""},
        {&plain, "file:///etc/passwd", HttpError::UnrecognizedScheme, ""},
    };
    for (const auto& c : cases) {
        port::HttpUrl to;
        EXPECT_EQ(port::ResolveRedirect(*c.from, c.location, to), c.expected) << c.location;
        if (c.expected == HttpError::None) {
            EXPECT_EQ(to.text, c.target);
        }
    }
}

TEST(HttpRequestTest, OtherSchemesFailBeforeAnyTraffic) {
    // Malformed and empty URLs get the same UnrecognizedScheme as a foreign scheme.
    for (const char* url : {"ftp://127.0.0.1/file", "file:///etc/hostname", "not a url", ""}) {
        HttpRequest request;
        EXPECT_EQ(request.Open(url, Options()), HttpError::UnrecognizedScheme) << url;
    }
}

TEST(HttpRequestTest, ConnectsDirectlyEvenWhenTheEnvironmentNamesAProxy) {
    LoopbackHttpServer server;
    // A second server stands in as the proxy; its request count of zero shows the proxy variables
    // were not used. The variables stay set for the rest of the process.
    LoopbackHttpServer proxy;
    server.addContent("/file", "direct");
    const std::string proxyUrl = proxy.url("");
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
        setenv(name, proxyUrl.c_str(), 1);

    HttpRequest request;
    ASSERT_EQ(request.Open(server.url("/file"), Options()), HttpError::None);
    EXPECT_EQ(request.StatusCode(), 200u);
    EXPECT_EQ(server.requestCount("/file"), 1u);
    EXPECT_EQ(proxy.requestCount(), 0u);
}

// Only the cancel can end the stalled read: the receive time-out lies beyond any wait of the test.
TEST(HttpRequestTest, CancelEndsAStalledRead) {
    LoopbackHttpServer server;
    server.addGenerated("/stall", 1000000);
    HttpFault stall;
    stall.stallAfterBytes = 100;
    server.setFault("/stall", stall);
    std::atomic<bool> cancel{false};
    HttpRequestOptions options = Options();
    // Only the cancel can end the read. The flag is set just after the read starts, possibly
    // before it blocks, and either order must give Cancelled.
    options.receiveTimeout = test_support::kTimeOutNoTestWaitsOut;
    options.cancel = &cancel;
    HttpRequest request;
    ASSERT_EQ(request.Open(server.url("/stall"), options), HttpError::None);

    auto read = std::async(std::launch::async, [&] {
        std::string body;
        return ReadAll(request, 1 << 20, body);
    });
    cancel = true;
    // The bounded wait turns a read that never returns into a failed assertion.
    ASSERT_EQ(read.wait_for(test_support::kHungCallWait), std::future_status::ready);
    EXPECT_EQ(read.get(), HttpError::Cancelled);
}

TEST(HttpRequestTest, AStallLongerThanTheReceiveTimeoutFails) {
    LoopbackHttpServer server;
    server.addGenerated("/stall", 1000000);
    HttpFault stall;
    stall.stallAfterBytes = 100;
    server.setFault("/stall", stall);
    HttpFault slowHead;
    slowHead.holdBeforeHead = true;
    server.setFault("/slow-head", slowHead);
    HttpRequestOptions options = Options();
    // Long enough that the stalled answer's head and first bytes come first on a loaded machine.
    options.receiveTimeout = 2s;

    HttpRequest request;
    ASSERT_EQ(request.Open(server.url("/stall"), options), HttpError::None);
    std::string body;
    EXPECT_EQ(ReadAll(request, 1 << 20, body), HttpError::Timeout);
    // The hundred bytes before the stall arrive; the read that waits past two seconds gives
    // Timeout.
    EXPECT_EQ(body.size(), 100u);

    // The held head makes Open itself time out.
    EXPECT_EQ(request.Open(server.url("/slow-head"), options), HttpError::Timeout);
}

TEST(HttpRequestTest, ReportsProgressInOrder) {
    LoopbackHttpServer server;
    server.addContent("/file", "abc");
    std::vector<port::HttpStatusEvent> events;
    std::vector<std::string> texts;
    HttpRequestOptions options = Options();
    options.statusSink = [&](port::HttpStatusEvent event, const std::string& text, std::uint32_t bytes) {
        events.push_back(event);
        texts.push_back(text);
        if (event == port::HttpStatusEvent::RequestSent || event == port::HttpStatusEvent::ResponseReceived) {
            EXPECT_GT(bytes, 0u);
        }
    };
    HttpRequest request;
    ASSERT_EQ(request.Open(server.url("/file"), options), HttpError::None);
    request.Close();
    // A second Close adds no second Closed event.
    request.Close();

    using E = port::HttpStatusEvent;
    EXPECT_EQ(events, (std::vector<E>{E::Resolving, E::Resolved, E::Connected, E::SendingRequest,
                                      E::RequestSent, E::ResponseReceived, E::Closed}));
    // The first and third events, Resolving and Connected, carry the loopback address as their
    // text.
    EXPECT_EQ(texts[0], "127.0.0.1");
    EXPECT_EQ(texts[2], "127.0.0.1");
}

TEST(HttpRequestTest, ARefusedConnectionFails) {
    // The server is destroyed as the lambda returns, so its port is closed when the request
    // connects to it.
    const std::uint16_t closedPort = [] {
        LoopbackHttpServer stopped;
        return stopped.port();
    }();
    HttpRequest request;
    EXPECT_EQ(request.Open("http://127.0.0.1:" + std::to_string(closedPort) + "/file", Options()),
              HttpError::CannotConnect);
}

} // namespace
