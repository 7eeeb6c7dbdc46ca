#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/net/nw_http_client_ex_layer.h"
#include "hivemesh/transport/net/nw_net_classes.h"
#include "tests/support/fake_qos_context.h"
#include "tests/transport/socket_record.h"

#include <gmock/gmock.h>
#include <limits>
#include <string>
#include <vector>

namespace {

using socket_test::kLoopback;
using test_support::FakeQoSContext;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

// What the layer told its listener, one text per call; body bytes as "data:<bytes>".
class RecordingHttpListener : public nwIHttpClientExEventListener {
public:
    void OnHttpClientExConnected(std::uint32_t context) override { Record("connected", context); }
    void OnHttpClientExResponse(std::uint32_t context) override { Record("response", context); }
    std::int32_t OnHttpClientExReceiveData(std::uint32_t context, const std::uint8_t* data,
                                           std::uint32_t length) override {
        if (answer) {
            Record("data:" + std::string(reinterpret_cast<const char*>(data), length), context);
            return *answer;
        }
        const std::uint32_t taken = std::min(length, consumeAtMost);
        Record("data:" + std::string(reinterpret_cast<const char*>(data), taken), context);
        return static_cast<std::int32_t>(taken);
    }
    void OnHttpClientExReceiveComplete(std::uint32_t context) override { Record("complete", context); }
    void OnHttpClientExSendComplete(std::uint32_t context) override { Record("send-complete", context); }
    void OnHttpClientExClosed(std::uint32_t context) override { Record("closed", context); }
    void OnHttpClientExConnectTimeout(std::uint32_t context) override { Record("connect-timeout", context); }
    void OnHttpClientExReceiveTimeout(std::uint32_t context) override { Record("receive-timeout", context); }
    void OnHttpClientExHostUnreach(std::uint32_t context) override { Record("host-unreach", context); }

    std::vector<std::string> calls;
    std::vector<std::uint32_t> contexts;
    std::uint32_t consumeAtMost = std::numeric_limits<std::uint32_t>::max();
    std::optional<std::int32_t> answer; // when set, every data call answers this

private:
    void Record(const std::string& call, std::uint32_t context) {
        calls.push_back(call);
        contexts.push_back(context);
    }
};

// The HTTP client layer alone on a connection without a socket.
class HttpClientLayerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(nw_RegisterNetClasses());
        ASSERT_EQ(Fake()->PushLayer(CLSID_nwCHttpClientExLayer, 0), PLF_S_OK);
        Layer()->SetListener(&listener_, 7);
    }
    void TearDown() override { Fake()->Close(); }

    FakeQoSContext* Fake() const { return FakeQoSContext::From(connection_); }
    tzIHttpClientExLayer* Layer() const { return static_cast<tzIHttpClientExLayer*>(Fake()->GetTopLayer()); }

    // Sends the GET for the URL and forgets the head it wrote.
    void Request(const char* url) {
        ASSERT_EQ(Layer()->SetURL(url, kLoopback, nwHttpTarget::Encoded), NW_S_OK);
        Layer()->SendGET();
        Fake()->sent.clear();
    }

    tzSmartPtr connection_ = FakeQoSContext::Make();
    RecordingHttpListener listener_;
};

// The URL picks the peer (at the address given), the Host header and the path; for https the TLS layer
// goes below, once.
TEST_F(HttpClientLayerTest, UrlConnectsAndSendsOneGet) {
    ASSERT_EQ(Layer()->SetURL("HTTP://127.0.0.1:8080/a?b=1", kLoopback, nwHttpTarget::Encoded), NW_S_OK);
    ASSERT_EQ(Fake()->connects.size(), 1u);
    EXPECT_EQ(Fake()->connects[0].ip, kLoopback);
    EXPECT_EQ(Fake()->connects[0].port, 8080);
    EXPECT_EQ(Fake()->hostName, "127.0.0.1");
    EXPECT_EQ(Fake()->LayerCount(), 1u);
    ASSERT_EQ(Layer()->SetHeader("Range", "bytes=5-"), NW_S_OK);
    Layer()->SendGET();
    EXPECT_THAT(Fake()->sent, StartsWith("GET /a?b=1 HTTP/1.1\r\n"));
    EXPECT_THAT(Fake()->sent, HasSubstr("\r\nRange: bytes=5-\r\nHost: 127.0.0.1:8080\r\n"));
    Fake()->sent.clear();
    Layer()->SendGET();
    EXPECT_THAT(Fake()->sent, IsEmpty());

    tzSmartPtr secure = FakeQoSContext::Make();
    FakeQoSContext* fake = FakeQoSContext::From(secure);
    ASSERT_EQ(fake->PushLayer(CLSID_nwCHttpClientExLayer, 0), PLF_S_OK);
    auto* layer = static_cast<tzIHttpClientExLayer*>(fake->GetTopLayer());
    ASSERT_EQ(layer->SetURL("https://127.0.0.1", kLoopback, nwHttpTarget::Encoded), NW_S_OK);
    ASSERT_EQ(layer->SetURL("https://127.0.0.1/again", kLoopback, nwHttpTarget::Encoded), NW_S_OK);
    EXPECT_EQ(fake->LayerCount(), 2u);
    EXPECT_EQ(fake->connects.back().port, 443);
    fake->Close();
}

// The Host header names the port only where it is not the scheme's own, as the URL does: a server on
// another port serves its virtual host by that name.
TEST(HttpHostHeaderTest, CarriesAPortThatIsNotTheSchemesOwn) {
    const struct {
        const char* url;
        const char* host;
    } cases[] = {
        {"http://files.example/a", "files.example"},
        {"http://files.example:80/a", "files.example"},
        {"http://files.example:8080/a", "files.example:8080"},
        {"http://files.example:443/a", "files.example:443"},
        {"https://files.example/a", "files.example"},
        {"https://files.example:443/a", "files.example"},
        {"https://files.example:8443/a", "files.example:8443"},
        {"HTTPS://files.example:80", "files.example:80"},
    };
    for (const auto& c : cases) {
        nwHttpUrl parsed;
        ASSERT_TRUE(nwParseHttpUrl(c.url, parsed)) << c.url;
        EXPECT_EQ(nwHostHeaderValue(parsed), c.host) << c.url;
    }
}

// A target as sent (a redirect's Location) keeps its escapes and query; only what cannot stand in a
// request line is escaped, and a fragment stays behind. The plain form is encoded segment by segment.
TEST_F(HttpClientLayerTest, TargetAsSentKeepsItsEscapes) {
    const struct {
        const char* url;
        nwHttpTarget target;
        const char* line;
    } cases[] = {
        {"http://h/a%2Fb/c%3Fd?x=%25&y=1", nwHttpTarget::AsSent, "GET /a%2Fb/c%3Fd?x=%25&y=1 HTTP/1.1\r\n"},
        {"http://h/a b\x7f\xc3\xa9#part", nwHttpTarget::AsSent, "GET /a%20b%7F%C3%A9 HTTP/1.1\r\n"},
        {"http://h", nwHttpTarget::AsSent, "GET / HTTP/1.1\r\n"},
        {"http://h/a%2Fb", nwHttpTarget::Encoded, "GET /a%252Fb HTTP/1.1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        tzSmartPtr connection = FakeQoSContext::Make();
        FakeQoSContext* fake = FakeQoSContext::From(connection);
        ASSERT_EQ(fake->PushLayer(CLSID_nwCHttpClientExLayer, 0), PLF_S_OK);
        auto* layer = static_cast<tzIHttpClientExLayer*>(fake->GetTopLayer());
        ASSERT_EQ(layer->SetURL(c.url, kLoopback, c.target), NW_S_OK);
        layer->SendGET();
        EXPECT_THAT(fake->sent, StartsWith(c.line));
        fake->Close();
    }
}

TEST_F(HttpClientLayerTest, RefusedArguments) {
    for (const char* url :
         {static_cast<const char*>(nullptr), "", "ftp://127.0.0.1/x", "http://", "http:///x"}) {
        SCOPED_TRACE(url != nullptr ? url : "null");
        EXPECT_EQ(Layer()->SetURL(url, kLoopback, nwHttpTarget::Encoded), NW_E_FAIL);
    }
    EXPECT_TRUE(Fake()->connects.empty());
    EXPECT_EQ(Layer()->SetHeader("", "x"), NW_E_FAIL);
    EXPECT_EQ(Layer()->SetHeader("X", nullptr), NW_E_FAIL);
    EXPECT_EQ(Layer()->SetParam(nullptr, "x"), NW_E_FAIL);
    EXPECT_EQ(Layer()->SendBody(nullptr, 3), NW_E_FAIL);
    tzCString out;
    EXPECT_EQ(Layer()->GetHeader("Location", &out), NW_E_FAIL);
    EXPECT_EQ(Layer()->GetReceivedHeader("Location", &out), NW_E_FAIL);
    EXPECT_EQ(Layer()->GetRequestPath(&out), NW_E_FAIL);
    std::uint32_t status = 9;
    EXPECT_EQ(Layer()->GetStatusCode(&status), NW_S_OK);
    EXPECT_EQ(status, 0u);
}

// A head split over reads is parsed once its empty line came; body bytes behind it follow at once.
TEST_F(HttpClientLayerTest, HeadSplitOverReadsThenBody) {
    Request("http://127.0.0.1/file");
    const std::string head = "HTTP/1.1 302 Found\r\nLocation: http://host/a%20b\r\nContent-Length: 6\r\n\r\n";
    for (std::size_t at = 0; at + 1 < head.size(); at += 5) {
        Fake()->Arrive(head.substr(at, std::min<std::size_t>(5, head.size() - 1 - at)));
    }
    EXPECT_THAT(listener_.calls, IsEmpty());
    Fake()->Arrive(head.substr(head.size() - 1) + "abc");
    EXPECT_THAT(listener_.calls, ElementsAre("response", "data:abc"));
    Fake()->Arrive("def");
    Fake()->Arrive("more");
    EXPECT_THAT(listener_.calls,
                ElementsAre("response", "data:abc", "data:def", "complete", "data:more", "complete"));
    EXPECT_THAT(listener_.contexts, testing::Each(7u));

    std::uint32_t status = 0;
    std::uint64_t length = 0;
    tzCString location;
    tzCString text;
    Layer()->GetStatusCode(&status);
    Layer()->GetContentLength(&length);
    tzCString received;
    ASSERT_EQ(Layer()->GetHeader("location", &location), NW_S_OK);
    ASSERT_EQ(Layer()->GetReceivedHeader("location", &received), NW_S_OK);
    ASSERT_EQ(Layer()->GetRequestPath(&text), NW_S_OK);
    EXPECT_EQ(status, 302u);
    EXPECT_EQ(length, 6u);
    EXPECT_STREQ(location.GetBuffer(), "http://host/a b");
    EXPECT_STREQ(received.GetBuffer(), "http://host/a%20b");
    EXPECT_EQ(std::string(text.GetBuffer()), head);
}

// A listener that takes part of the bytes is offered the rest at once; one that takes nothing gets the
// same bytes again, with the new ones behind them, at the next read.
TEST_F(HttpClientLayerTest, PartialAndRefusedConsumption) {
    Request("http://127.0.0.1/file");
    Fake()->Arrive("HTTP/1.1 200 OK\r\n\r\n");
    listener_.consumeAtMost = 4;
    Fake()->Arrive("0123456789");
    EXPECT_THAT(listener_.calls, ElementsAre("response", "data:0123", "data:4567", "data:89"));

    listener_.calls.clear();
    listener_.consumeAtMost = 0;
    Fake()->Arrive("ab");
    listener_.consumeAtMost = std::numeric_limits<std::uint32_t>::max();
    Fake()->Arrive("cd");
    EXPECT_THAT(listener_.calls, ElementsAre("data:", "data:abcd"));
    EXPECT_THAT(Fake()->unconsumed, IsEmpty());
}

// Without a Content-Length, or with 0, the body ends only with the connection.
TEST_F(HttpClientLayerTest, BodyWithoutALengthEndsWithTheConnection) {
    for (const char* head : {"HTTP/1.1 200 OK\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}) {
        SCOPED_TRACE(head);
        TearDown();
        connection_ = FakeQoSContext::Make();
        listener_.calls.clear();
        SetUp();
        Request("http://127.0.0.1/file");
        Fake()->Arrive(std::string(head) + "body");
        Fake()->Close();
        EXPECT_THAT(listener_.calls, ElementsAre("response", "data:body", "closed"));
    }
}

// A chunked body reaches the listener decoded, however the reads cut it, and completes once.
TEST_F(HttpClientLayerTest, ChunkedBodyIsDecoded) {
    const std::string response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                 "5\r\nHello\r\nA;ext=1\r\n, chunked!\r\n0\r\nX-Trailer: 1\r\n\r\n";
    for (const std::size_t split : {std::size_t{1}, std::size_t{7}, response.size()}) {
        SCOPED_TRACE(split);
        TearDown();
        connection_ = FakeQoSContext::Make();
        listener_.calls.clear();
        SetUp();
        Request("http://127.0.0.1/file");
        for (std::size_t at = 0; at < response.size(); at += split) {
            Fake()->Arrive(response.substr(at, split));
        }
        std::string body;
        int completes = 0;
        for (const std::string& call : listener_.calls) {
            if (call.rfind("data:", 0) == 0) {
                body += call.substr(5);
            }
            completes += call == "complete";
        }
        EXPECT_EQ(body, "Hello, chunked!");
        EXPECT_EQ(completes, 1);
        EXPECT_EQ(listener_.calls.back(), "complete");
        EXPECT_FALSE(Fake()->closed);
    }
}

// A chunk the listener declines waits for the next read; broken framing closes the connection.
TEST_F(HttpClientLayerTest, ChunkedBodyDeclinedAndBroken) {
    Request("http://127.0.0.1/file");
    listener_.consumeAtMost = 0;
    Fake()->Arrive("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n");
    listener_.consumeAtMost = std::numeric_limits<std::uint32_t>::max();
    Fake()->Arrive("2\r\nde\r\nzz\r\n");
    EXPECT_THAT(listener_.calls, ElementsAre("response", "data:", "data:abc", "data:de", "closed"));
    EXPECT_TRUE(Fake()->closed);
}

// A head that grows past the limit closes the connection before any of it is parsed.
TEST_F(HttpClientLayerTest, HeadOverTheLimitCloses) {
    Request("http://127.0.0.1/file");
    const std::string line = "X-Filler: " + std::string(1000, 'f') + "\r\n";
    std::string head = "HTTP/1.1 200 OK\r\n";
    while (head.size() <= nwCHttpClientExLayer::kMaxHeadBytes) {
        head += line;
    }
    Fake()->Arrive(head.substr(0, nwCHttpClientExLayer::kMaxHeadBytes - 10));
    EXPECT_FALSE(Fake()->closed);
    EXPECT_LT(Fake()->Arrive(head.substr(nwCHttpClientExLayer::kMaxHeadBytes - 10)), 0);
    EXPECT_TRUE(Fake()->closed);
    EXPECT_THAT(listener_.calls, ElementsAre("closed"));
}

// A negative answer closes the connection; the listener hears of the close and is detached after it.
TEST_F(HttpClientLayerTest, NegativeAnswerCloses) {
    Request("http://127.0.0.1/file");
    listener_.answer = -1;
    Fake()->Arrive("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc");
    EXPECT_TRUE(Fake()->closed);
    EXPECT_THAT(listener_.calls, ElementsAre("response", "data:abc", "closed"));
    Fake()->Event(QOSCTX_IDLE_TIMEOUT);
    EXPECT_EQ(listener_.calls.size(), 3u);
}

TEST_F(HttpClientLayerTest, ConnectionChangesReachTheListener) {
    Fake()->Connected();
    Fake()->Event(QOSCTX_CONNECT_TIMEOUT);
    Fake()->Event(QOSCTX_IDLE_TIMEOUT);
    Fake()->HostUnreachable();
    Fake()->Event(QOSCTX_WRITABLE);
    Fake()->Close();
    EXPECT_THAT(listener_.calls, ElementsAre("connected", "connect-timeout", "receive-timeout",
                                             "host-unreach", "send-complete", "closed"));
}

// A POST: the head and the part head go out with SendPOST, the body with SendBody after each writable
// event, and the trailer once by itself; with no body no trailer ever goes.
TEST_F(HttpClientLayerTest, PostSendsBodyThenTrailer) {
    ASSERT_EQ(Layer()->SetURL("http://127.0.0.1/upload", kLoopback, nwHttpTarget::Encoded), NW_S_OK);
    Layer()->SendPOST(6, 0);
    EXPECT_NE(Fake()->flags & QOSCTX_WRITABLE, 0u);
    EXPECT_THAT(Fake()->sent, StartsWith("POST /upload HTTP/1.1\r\n"));
    EXPECT_THAT(Fake()->sent, testing::EndsWith("application/octet-stream\r\n\r\n"));
    Fake()->sent.clear();
    Fake()->Event(QOSCTX_WRITABLE);
    Layer()->SendBody("abc", 3);
    Fake()->Event(QOSCTX_WRITABLE);
    Layer()->SendBody("def", 3);
    Fake()->Event(QOSCTX_WRITABLE);
    Fake()->Event(QOSCTX_WRITABLE);
    EXPECT_THAT(listener_.calls, ElementsAre("send-complete", "send-complete"));
    EXPECT_THAT(Fake()->sent, testing::MatchesRegex("abcdef\r\n--[-0-9A-F]+--\r\n"));
    EXPECT_EQ(Fake()->flags & QOSCTX_WRITABLE, 0u);

    tzSmartPtr empty = FakeQoSContext::Make();
    FakeQoSContext* fake = FakeQoSContext::From(empty);
    fake->PushLayer(CLSID_nwCHttpClientExLayer, 0);
    auto* layer = static_cast<tzIHttpClientExLayer*>(fake->GetTopLayer());
    RecordingHttpListener listener;
    layer->SetListener(&listener, 0);
    layer->SendPOST(0, 0);
    fake->sent.clear();
    fake->Event(QOSCTX_WRITABLE);
    fake->Event(QOSCTX_WRITABLE);
    EXPECT_THAT(listener.calls, ElementsAre("send-complete", "send-complete"));
    EXPECT_THAT(fake->sent, IsEmpty());
    fake->Close();
}

} // namespace
