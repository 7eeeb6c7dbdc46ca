#include "tests/support/http_test_client.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_home.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test_support {
namespace {

using ::testing::Optional;

// Reads the whole file in binary mode; a file that cannot be opened gives an empty string.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    // Parent folders are created first so tests can write into nested paths of a fresh folder.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Runs the curl program with fixed arguments of ours and returns its exit code.
int runCurl(const std::string& arguments) {
    // --noproxy '*' keeps proxy settings in the environment from routing the loopback requests
    // elsewhere; the shell status from std::system is 0 only when curl succeeds.
    return std::system(("curl --silent --show-error --noproxy '*' " + arguments).c_str());
}

TEST(LoopbackHttpServerTest, CurlFetchesWholeFileFollowsRedirectAndResumesFromOffset) {
    const std::filesystem::path folder = currentHome().root() / "content";
    // The length is not a multiple of 1024, so the whole-file fetch must also bring the last 7
    // bytes.
    std::string bytes = LoopbackHttpServer::generatedBytes(0, 3 * 1024 * 1024 + 7);
    writeFile(folder / "game.bin", bytes);
    LoopbackHttpServer server;
    server.addFile("/game.bin", folder / "game.bin");
    // /old answers 302 pointing at /game.bin, which curl follows because of --location.
    server.setFault("/old", HttpFault{.status = 302, .location = server.url("/game.bin")});

    const std::filesystem::path whole = folder / "whole.bin";
    ASSERT_EQ(runCurl("--location -o " + whole.string() + " " + server.url("/old")), 0);
    EXPECT_EQ(readFile(whole), bytes);

    const std::filesystem::path rest = folder / "rest.bin";
    // --range 1000- makes curl send "Range: bytes=1000-", and the server must answer with every
    // byte from offset 1000 on.
    ASSERT_EQ(runCurl("--range 1000- -o " + rest.string() + " " + server.url("/game.bin")), 0);
    EXPECT_EQ(readFile(rest), bytes.substr(1000));

    EXPECT_EQ(server.requestCount("/old"), 1u);
    const std::vector<HttpRequestHead> heads = server.requests("/game.bin");
    // The followed redirect and the range fetch are the only two requests for /game.bin, in that
    // order.
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(heads[0].header("Range"), std::nullopt);
    // Header lookup ignores case: "range" finds the header curl sent as "Range".
    EXPECT_THAT(heads[1].header("range"), Optional(std::string("bytes=1000-")));
}

TEST(LoopbackHttpServerTest, AnswersByRange) {
    struct Case {
        const char* method;
        const char* range;
        int status;
        std::string body;
        std::optional<std::string> contentRange;
    };
    const Case cases[] = {
        {"GET", nullptr, 200, "0123456789", std::nullopt},
        {"GET", "bytes=0-", 206, "0123456789", "bytes 0-9/10"},
        {"GET", "bytes=3-", 206, "3456789", "bytes 3-9/10"},
        {"GET", "bytes=9-", 206, "9", "bytes 9-9/10"},
        {"GET", "bytes=2-4", 206, "234", "bytes 2-4/10"},
        {"GET", "bytes=10-", 416, "Requested range not satisfiable\n", "bytes */10"},
        {"GET", "bytes=5000000000-", 416, "Requested range not satisfiable\n", "bytes */10"},
        {"GET", "items=3-", 200, "0123456789", std::nullopt},
        {"HEAD", "bytes=3-", 206, "", "bytes 3-9/10"},
    };
    LoopbackHttpServer server;
    server.addContent("/digits", "0123456789");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + (c.range ? c.range : "no range"));
        const std::string range = c.range ? std::string("Range: ") + c.range + "\r\n" : "";
        const HttpReply reply = HttpTestClient::get(server.port(), "/digits", range, c.method);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        EXPECT_EQ(reply.header("Content-Range"), c.contentRange);
        // A HEAD still announces the length a GET would send: bytes 3 to 9 are 7 bytes.
        const std::size_t announced = c.method == std::string("HEAD") ? 7 : c.body.size();
        EXPECT_THAT(reply.header("Content-Length"), Optional(std::to_string(announced)));
    }
    // An unknown path gives 404, and a method other than GET or HEAD gives 405.
    EXPECT_EQ(HttpTestClient::get(server.port(), "/nothing-here").status, 404);
    EXPECT_EQ(HttpTestClient::get(server.port(), "/digits", "", "POST").status, 405);
}

TEST(LoopbackHttpServerTest, GeneratedBodyMatchesItsOffsets) {
    LoopbackHttpServer server;
    server.addGenerated("/big", 5 * 1024 * 1024);
    const HttpReply reply = HttpTestClient::get(server.port(), "/big", "Range: bytes=3000001-\r\n");
    EXPECT_EQ(reply.status, 206);
    // generatedBytes(offset, length) yields the generated content at those offsets, so the range's
    // body must equal the slice from 3000001 to the end of the 5 MiB.
    EXPECT_EQ(reply.body, LoopbackHttpServer::generatedBytes(3000001, 5 * 1024 * 1024 - 3000001));
}

TEST(LoopbackHttpServerTest, InjectsFaults) {
    struct Case {
        const char* name;
        HttpFault fault;
        const char* range;
        int status;
        std::optional<std::string> contentLength;
        std::string body;
        std::optional<std::string> location;
    };
    // A contentLength fault sends its text as the header even when it is not a number or exceeds
    // the body, while the body stays the true one; dropAfterBytes counts body bytes, so within
    // "bytes=5-" (fghij) a drop after 2 leaves "fg" while Content-Length still says 5.
    const Case cases[] = {
        {"status with body", {.status = 503, .body = "busy"}, nullptr, 503, "4", "busy", std::nullopt},
        {"redirect", {.status = 301, .location = "/moved"}, nullptr, 301, "0", "", "/moved"},
        {"no Content-Length",
         {.omitContentLength = true},
         nullptr,
         200,
         std::nullopt,
         "abcdefghij",
         std::nullopt},
        {"longer Content-Length", {.contentLength = "15"}, nullptr, 200, "15", "abcdefghij", std::nullopt},
        {"non-numeric Content-Length",
         {.contentLength = "12a"},
         nullptr,
         200,
         "12a",
         "abcdefghij",
         std::nullopt},
        {"huge Content-Length",
         {.contentLength = "5000000000"},
         nullptr,
         200,
         "5000000000",
         "abcdefghij",
         std::nullopt},
        {"drop after 3 bytes", {.dropAfterBytes = 3}, nullptr, 200, "10", "abc", std::nullopt},
        {"drop inside a range", {.dropAfterBytes = 2}, "bytes=5-", 206, "5", "fg", std::nullopt},
        {"Range ignored", {.ignoreRange = true}, "bytes=4-", 200, "10", "abcdefghij", std::nullopt},
    };
    LoopbackHttpServer server;
    server.addContent("/f", "abcdefghij");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // setFault replaces the fault of the case before, so each case sees its own fault alone.
        server.setFault("/f", c.fault);
        const std::string range = c.range ? std::string("Range: ") + c.range + "\r\n" : "";
        const HttpReply reply = HttpTestClient::get(server.port(), "/f", range);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.header("Content-Length"), c.contentLength);
        EXPECT_EQ(reply.body, c.body);
        EXPECT_EQ(reply.header("Location"), c.location);
    }
}

TEST(LoopbackHttpServerTest, AContentRangeOfTheFaultsReplacesTheTrueOneAndTheBodyStays) {
    LoopbackHttpServer server;
    server.addContent("/f", "abcdefghij");
    server.setFault("/f", HttpFault{.contentRange = "bytes 5-9/11"});
    const HttpReply reply = HttpTestClient::get(server.port(), "/f", "Range: bytes=5-\r\n");
    EXPECT_EQ(reply.status, 206);
    // The fault's text replaces the computed "bytes 5-9/10", while status and body stay those of
    // the true range.
    EXPECT_EQ(reply.header("Content-Range"), "bytes 5-9/11");
    EXPECT_EQ(reply.body, "fghij");
}

TEST(LoopbackHttpServerTest, FaultForTheFirstRequestsOnly) {
    LoopbackHttpServer server;
    server.addContent("/f", "abcdefghij");
    // With times = 2 the fault applies to the first two requests only; the third gets the whole
    // body.
    server.setFault("/f", HttpFault{.dropAfterBytes = 3, .times = 2});
    EXPECT_EQ(HttpTestClient::get(server.port(), "/f").body, "abc");
    EXPECT_EQ(HttpTestClient::get(server.port(), "/f").body, "abc");
    EXPECT_EQ(HttpTestClient::get(server.port(), "/f").body, "abcdefghij");
}

TEST(LoopbackHttpServerTest, StallSendsHeadAndPrefixUntilReleased) {
    LoopbackHttpServer server;
    server.addContent("/f", "abcdefghij");
    server.setFault("/f", HttpFault{.stallAfterBytes = 4});
    HttpTestClient client(server.port());
    ASSERT_TRUE(client.send("GET /f HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    // The server sends nothing past the fourth body byte before the release, so this is all there is.
    EXPECT_EQ(client.readBodyAtLeast(4), "abcd");
    server.release("/f");
    // After the release readResponse still gives the full body, including the four bytes read
    // earlier.
    const HttpReply reply = client.readResponse();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "abcdefghij");
    // The whole answer came: the connection takes the next request.
    ASSERT_TRUE(client.send("GET /f HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(client.readResponse().body, "abcdefghij");
    // Both requests came over the one connection, so the path has a single connection on record.
    EXPECT_EQ(server.connectionCount("/f"), 1u);
}

TEST(LoopbackHttpServerTest, RecordsHeadsAndConcurrencyOfHeldRequests) {
    constexpr int kClients = 6;
    LoopbackHttpServer server;
    server.addContent("/slow", "payload");
    server.addContent("/quick", "fast");
    // holdBeforeHead makes the server take each request for /slow but send nothing until release
    // or dropHeld.
    server.setFault("/slow", HttpFault{.holdBeforeHead = true});

    std::vector<HttpReply> replies(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            replies[i] =
                HttpTestClient::get(server.port(), "/slow?client=" + std::to_string(i),
                                    "X-Client: " + std::to_string(i) + "\r\nConnection: keep-alive\r\n");
        });
    }
    // Waiting for all six to be in flight and recorded makes the peak checks below see every held
    // request at once.
    ASSERT_TRUE(server.waitForInFlight(kClients));
    EXPECT_TRUE(server.waitForRequests("/slow", kClients));
    // Held requests do not hold up other paths.
    EXPECT_EQ(HttpTestClient::get(server.port(), "/quick").body, "fast");
    EXPECT_EQ(server.maxInFlight("/slow"), static_cast<std::size_t>(kClients));
    EXPECT_EQ(server.maxInFlight("/quick"), 1u);
    // The overall peak of 7 holds because /quick was answered while the six /slow requests were
    // still held.
    EXPECT_EQ(server.maxInFlight(), static_cast<std::size_t>(kClients + 1));

    // One release frees every held request on the path, so all client threads can finish and be
    // joined.
    server.release("/slow");
    for (std::thread& client : clients) {
        client.join();
    }
    for (const HttpReply& reply : replies) {
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "payload");
        EXPECT_THAT(reply.header("Connection"), Optional(std::string("keep-alive")));
    }

    // Requests are filed by path without the query, so each "/slow?client=i" target is found under
    // "/slow".
    const std::vector<HttpRequestHead> heads = server.requests("/slow");
    ASSERT_EQ(heads.size(), static_cast<std::size_t>(kClients));
    for (const HttpRequestHead& head : heads) {
        EXPECT_EQ(head.method, "GET");
        EXPECT_EQ(head.version, "HTTP/1.1");
        const std::string client = head.header("x-client").value_or("?");
        // The target's query must match that head's own X-Client value, so each recorded head kept
        // its own headers.
        EXPECT_EQ(head.target, "/slow?client=" + client);
        EXPECT_THAT(head.header("Host"), Optional(std::string("127.0.0.1")));
        // Three headers: Host, X-Client and Connection.
        EXPECT_EQ(head.headers.size(), 3u);
    }
    EXPECT_EQ(server.requestCount(), static_cast<std::size_t>(kClients + 1));
    EXPECT_EQ(server.requestCount("/quick"), 1u);
}

// Whether the connection takes a second request after the first one's answer, by the first request.
TEST(LoopbackHttpServerTest, KeepsTheConnectionOpenUnlessTheClientOrTheRequestEndsIt) {
    struct Case {
        const char* name;
        const char* request;
        int status;
        bool keptOpen;
    };
    // Connection tokens are matched without case and inside lists, and a close on any Connection
    // line wins; HTTP/1.0 closes unless it asks for keep-alive, and other versions close; any
    // announced body, by a nonzero length or chunked, closes since it is never read; a malformed
    // head closes with 400, while 405 and 404 keep the connection.
    const Case cases[] = {
        {"HTTP/1.1", "GET /f HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 200, true},
        {"HTTP/1.1 asking for the close", "GET /f HTTP/1.1\r\nConnection: close\r\n\r\n", 200, false},
        {"close among other options", "GET /f HTTP/1.1\r\nConnection: TE, Close\r\n\r\n", 200, false},
        {"close on a second line", "GET /f HTTP/1.1\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n",
         200, false},
        {"HTTP/1.0", "GET /f HTTP/1.0\r\n\r\n", 200, false},
        {"HTTP/1.0 asking for keep-alive", "GET /f HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", 200, true},
        {"another version", "GET /f HTTP/2.0\r\n\r\n", 200, false},
        {"HEAD", "HEAD /f HTTP/1.1\r\n\r\n", 200, true},
        {"an empty body announced", "GET /f HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 200, true},
        // The body is not read, so its bytes (here a request's start) must not count as the next request.
        {"a body announced", "GET /f HTTP/1.1\r\nContent-Length: 4\r\n\r\nGET ", 200, false},
        {"a second length announcing a body",
         "GET /f HTTP/1.1\r\nContent-Length: 0\r\nContent-Length: 4\r\n\r\n", 200, false},
        {"a chunked body announced", "GET /f HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 200,
         false},
        {"refused method", "DELETE /f HTTP/1.1\r\n\r\n", 405, true},
        {"malformed head", "GET\r\n\r\n", 400, false},
        {"missing path", "GET /missing HTTP/1.1\r\n\r\n", 404, true},
    };
    LoopbackHttpServer server;
    server.addContent("/f", "abcdefghij");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestClient client(server.port());
        ASSERT_TRUE(client.send(c.request));
        const HttpReply reply =
            client.readResponse(std::string_view(c.request).substr(0, 4) == "HEAD" ? "HEAD" : "GET");
        EXPECT_EQ(reply.status, c.status);
        // Every answer states its decision in its Connection header, which must agree with what
        // the connection then does.
        EXPECT_THAT(reply.header("Connection"), Optional(std::string(c.keptOpen ? "keep-alive" : "close")));
        if (c.keptOpen) {
            ASSERT_TRUE(client.send("GET /f HTTP/1.1\r\n\r\n"));
            EXPECT_EQ(client.readResponse().body, "abcdefghij");
        } else {
            EXPECT_TRUE(client.waitForClose());
        }
    }
    // Each case opened one new client, and a second request on a kept connection adds none, so the
    // count equals the number of cases.
    EXPECT_EQ(server.connectionCount(), std::size(cases));
}

TEST(LoopbackHttpServerTest, AnswersRequestsSentTogetherInOrderAndCountsTheirConnections) {
    LoopbackHttpServer server;
    server.addContent("/a", "first");
    server.addContent("/b", "second body");
    HttpTestClient client(server.port());
    // Three requests in one write must be answered in order on the one connection.
    ASSERT_TRUE(client.send("GET /a HTTP/1.1\r\n\r\nHEAD /b HTTP/1.1\r\n\r\n"
                            "GET /b HTTP/1.1\r\nRange: bytes=7-\r\n\r\n"));
    EXPECT_EQ(client.readResponse().body, "first");
    const HttpReply head = client.readResponse("HEAD");
    EXPECT_EQ(head.body, "");
    // The HEAD announces the 11 bytes of "second body" and sends none.
    EXPECT_THAT(head.header("Content-Length"), Optional(std::string("11")));
    const HttpReply range = client.readResponse();
    EXPECT_EQ(range.status, 206);
    // From offset 7 of "second body" the rest is "body".
    EXPECT_EQ(range.body, "body");
    EXPECT_EQ(HttpTestClient::get(server.port(), "/b").body, "second body");

    EXPECT_EQ(server.requestCount(), 4u);
    // Three pipelined requests plus the separate get make 4 requests over 2 connections.
    EXPECT_EQ(server.connectionCount(), 2u);
    EXPECT_EQ(server.requestCount("/b"), 3u);
    // A path's connection count is the number of connections that carried a request for it, so /b
    // counts both and /a counts one.
    EXPECT_EQ(server.connectionCount("/b"), 2u);
    EXPECT_EQ(server.connectionCount("/a"), 1u);
    EXPECT_EQ(server.connectionCount("/never"), 0u);
}

// A fault whose head does not frame its body, or that cuts the answer short, ends the connection with the
// answer; the others leave it open for the next request.
TEST(LoopbackHttpServerTest, AFaultThatUnframesOrCutsAnAnswerClosesItsConnection) {
    struct Case {
        const char* name;
        HttpFault fault;
        bool keptOpen;
    };
    // Status, redirect, delay, ignored range and another range all send a head that frames the
    // body, so the connection stays; a missing, wrong or non-numeric length, or any dropAfterBytes
    // even one larger than the body, ends it.
    const Case cases[] = {
        {"status with body", {.status = 503, .body = "busy"}, true},
        {"redirect", {.status = 302, .location = "/g"}, true},
        {"delay before the head", {.delayBeforeHead = std::chrono::milliseconds(1)}, true},
        {"Range ignored", {.ignoreRange = true}, true},
        {"another range", {.rangeFrom = 6}, true},
        {"no Content-Length", {.omitContentLength = true}, false},
        {"longer Content-Length", {.contentLength = "15"}, false},
        {"shorter Content-Length", {.contentLength = "5"}, false},
        {"non-numeric Content-Length", {.contentLength = "12a"}, false},
        {"drop after 3 bytes", {.dropAfterBytes = 3}, false},
        {"drop after more than the body", {.dropAfterBytes = 100}, false},
    };
    LoopbackHttpServer server;
    server.addContent("/f", "abcdefghij");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.setFault("/f", c.fault);
        HttpTestClient client(server.port());
        // The Range lets rangeFrom and ignoreRange change what is sent, while the answer stays
        // framed.
        ASSERT_TRUE(client.send("GET /f HTTP/1.1\r\nRange: bytes=2-\r\n\r\n"));
        // The answer itself is not checked; only whether the connection survives it matters here.
        client.readResponse();
        // Clearing the fault makes the follow-up request get the plain body, which shows the
        // connection still works.
        server.clearFault("/f");
        if (c.keptOpen) {
            ASSERT_TRUE(client.send("GET /f HTTP/1.1\r\n\r\n"));
            EXPECT_EQ(client.readResponse().body, "abcdefghij");
        } else {
            EXPECT_TRUE(client.waitForClose());
        }
    }
}

// Drops the path's held and stalled requests until the client's connection closes (a request that arrived
// may not wait yet when a drop comes); false when it stays open for ten seconds. The client's reads give up
// after 50 ms.
bool dropUntilClosed(LoopbackHttpServer& server, const std::string& path, HttpTestClient& client) {
    // A drop that comes before the request waits finds nothing, so it is repeated; 200 tries at 50
    // ms per read give about ten seconds.
    for (int attempt = 0; attempt < 200; ++attempt) {
        server.dropHeld(path);
        if (client.waitForClose()) {
            return true;
        }
    }
    return false;
}

TEST(LoopbackHttpServerTest, DroppedHeldAndStalledAnswersCloseTheirConnections) {
    LoopbackHttpServer server;
    server.addContent("/stall", "abcdefghij");
    server.addContent("/hold", "abcdefghij");
    server.setFault("/stall", HttpFault{.stallAfterBytes = 2});
    server.setFault("/hold", HttpFault{.holdBeforeHead = true});
    HttpTestClient stalled(server.port(), std::chrono::milliseconds(50));
    HttpTestClient held(server.port(), std::chrono::milliseconds(50));
    ASSERT_TRUE(stalled.send("GET /stall HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(held.send("GET /hold HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(dropUntilClosed(server, "/stall", stalled));
    EXPECT_TRUE(dropUntilClosed(server, "/hold", held));
    // The stalled answer ends after its two body bytes; the held one never sent a head.
    EXPECT_EQ(stalled.readReply().body, "ab");
    EXPECT_EQ(held.readReply().head, "");
}

TEST(LoopbackHttpServerTest, ClosesConnectionsThatStayIdle) {
    LoopbackHttpServer server;
    server.addContent("/f", "abcdefghij");
    // With a 50 ms idle timeout both a connection that was answered and one that never sent
    // anything must be closed by the server.
    server.setIdleTimeout(std::chrono::milliseconds(50));
    HttpTestClient answered(server.port());
    HttpTestClient silent(server.port());
    ASSERT_TRUE(answered.send("GET /f HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(answered.readResponse().body, "abcdefghij");
    EXPECT_TRUE(answered.waitForClose());
    EXPECT_TRUE(silent.waitForClose());
}

TEST(LoopbackHttpServerTest, StopsWithStalledHeldAndSilentConnections) {
    // The clients live outside the block so they can read after the server's destructor has run.
    std::optional<HttpTestClient> stalled;
    std::optional<HttpTestClient> held;
    std::optional<HttpTestClient> silent;
    {
        LoopbackHttpServer server;
        server.addContent("/stall", "abcdefghij");
        server.addContent("/hold", "abcdefghij");
        server.setFault("/stall", HttpFault{.stallAfterBytes = 2});
        server.setFault("/hold", HttpFault{.holdBeforeHead = true});
        stalled.emplace(server.port());
        held.emplace(server.port());
        silent.emplace(server.port());
        ASSERT_TRUE(stalled->send("GET /stall HTTP/1.1\r\n\r\n"));
        ASSERT_TRUE(held->send("GET /hold HTTP/1.1\r\n\r\n"));
        ASSERT_EQ(stalled->readBodyAtLeast(2), "ab");
        // Both assertions make sure the stall point and the hold were reached before the server
        // stops, so stopping is tested from those states.
        ASSERT_TRUE(server.waitForRequests("/hold", 1));
    }
    // The server has closed every connection: the replies end where they stood.
    const HttpReply stalledReply = stalled->readReply();
    EXPECT_EQ(stalledReply.status, 200);
    EXPECT_EQ(stalledReply.body, "ab");
    EXPECT_EQ(held->readReply().head, "");
    EXPECT_EQ(silent->readReply().head, "");
}

TEST(LoopbackHttpServerTest, ServesFolderAndRefusesPathsThatLeaveIt) {
    const std::filesystem::path base = currentHome().root() / "served";
    const std::filesystem::path root = base / "root";
    // Clearing the folder first lets the links be created again on a rerun, since create_symlink
    // fails on an existing path.
    std::filesystem::remove_all(base);
    writeFile(root / "a.txt", "A");
    writeFile(root / "sub" / "b.txt", "B");
    writeFile(root / "게임.txt", "K");
    writeFile(base / "secret.txt", "secret");
    std::filesystem::create_symlink("../secret.txt", root / "out-link");
    std::filesystem::create_symlink("a.txt", root / "in-link");

    // Doubled slashes and percent-escaped letters are accepted, as is a link that stays inside and
    // a non-ASCII name raw and percent-encoded; any dot segment, a link leading outside, an
    // escaped NUL or a malformed escape gives 403; a missing file or a folder gives 404.
    const std::pair<const char*, int> cases[] = {
        {"/a.txt", 200},
        {"/sub/b.txt", 200},
        {"/sub//b.txt", 200},
        {"/s%75b/b.txt", 200},
        {"/in-link", 200},
        {"/게임.txt", 200},
        {"/%EA%B2%8C%EC%9E%84.txt", 200},
        {"/../secret.txt", 403},
        {"/sub/../../secret.txt", 403},
        {"/%2e%2e/secret.txt", 403},
        {"/sub/%2E%2E/%2e%2e/secret.txt", 403},
        {"/./a.txt", 403},
        {"/out-link", 403},
        {"/a.txt%00", 403},
        {"/a.txt%zz", 403},
        {"/missing.txt", 404},
        {"/sub", 404},
    };
    LoopbackHttpServer server(root);
    for (const auto& [target, status] : cases) {
        SCOPED_TRACE(target);
        const HttpReply reply = HttpTestClient::get(server.port(), target);
        EXPECT_EQ(reply.status, status);
        // No answer, even an error page, may contain the text of the file outside the root.
        EXPECT_EQ(reply.body.find("secret"), std::string::npos);
    }
}

} // namespace
} // namespace test_support
