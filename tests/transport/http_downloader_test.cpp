#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/lib_ssl/copenssl.h"
#include "hivemesh/transport/net/nw_http_downloader.h"
#include "hivemesh/transport/net/nw_http_url.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/network_root_thread.h"
#include "tests/support/test_certificates.h"

#include <gmock/gmock.h>
#include <optional>
#include <string>

namespace {

using test_support::HttpFault;
using test_support::Log;
using test_support::LoopbackHttpServer;
using test_support::LoopbackTls;
using test_support::NetworkRootThread;
using test_support::ServerCertificateOptions;
using test_support::TestCertificateAuthority;
using testing::ElementsAre;

// One outcome the downloader reported: "complete", "failed" or "unreachable", with the request's id and
// value, and the body of a completion.
struct Outcome {
    std::string kind;
    std::uint32_t id = 0;
    std::uint32_t value = 0;
    std::string body;
};

class RecordingDownloaderListener final : public nwIHTTPDownloaderEventListener {
public:
    void OnHTTPDownloadComplete(std::uint32_t id, std::uint32_t value, const void* data,
                                std::uint32_t size) override {
        outcomes.add({"complete", id, value, std::string(static_cast<const char*>(data), size)});
    }
    void OnHTTPDownloadFailed(std::uint32_t id, std::uint32_t value) override {
        outcomes.add({"failed", id, value, {}});
    }
    void OnHTTPDownloadHostUnreach(std::uint32_t id, std::uint32_t value) override {
        outcomes.add({"unreachable", id, value, {}});
    }

    Log<Outcome> outcomes;
};

// The downloader on a real transport thread, against loopback servers over http and https.
class HttpDownloaderTest : public testing::Test {
protected:
    void SetUp() override {
        root_.emplace();
        ASSERT_EQ(plf_SSL_AddCertificate("test root", root_ca_.certificatePem().c_str()), PLF_S_OK);
        root_->Locked([&] {
            ASSERT_TRUE(downloader_.CreateInstance(CLSID_nwCHTTPDownloader));
            Downloader()->SetListener(&listener_);
        });
    }

    void TearDown() override {
        root_->Locked([&] { downloader_ = nullptr; });
        root_.reset();
    }

    tzIHTTPDownloader* Downloader() const { return downloader_.As<tzIHTTPDownloader>(); }

    // Starts a download and waits for its outcome (the next one reported).
    Outcome Fetch(const std::string& url, std::uint32_t id = 1, std::uint32_t value = 100) {
        const std::size_t before = listener_.outcomes.values().size();
        Downloader()->Download(id, url.c_str(), value);
        if (!listener_.outcomes.waitForCount(before + 1)) {
            ADD_FAILURE() << "no outcome for " << url;
            return {};
        }
        return listener_.outcomes.values()[before];
    }

    LoopbackTls TlsFor(const ServerCertificateOptions& options = {}) {
        const test_support::TestCertificate certificate = root_ca_.IssueServerCertificate(options);
        return LoopbackTls{certificate.certificatePem, certificate.keyPem};
    }

    TestCertificateAuthority root_ca_{"Hivemesh Test Root"};
    std::optional<NetworkRootThread> root_;
    tzSmartPtr downloader_;
    RecordingDownloaderListener listener_;
    LoopbackHttpServer server_;
};

// The same file over http, over https by name and over https by address: the same bytes each time. The
// https server sees the name as SNI, and no SNI for the address.
TEST_F(HttpDownloaderTest, FetchesAFileByteIdenticalOverHttpAndHttps) {
    constexpr std::uint64_t kSize = 3 * 1024 * 1024 + 17;
    LoopbackHttpServer secure(TlsFor());
    server_.addGenerated("/files/big.bin", kSize);
    secure.addGenerated("/files/big.bin", kSize);
    const std::string expected = LoopbackHttpServer::generatedBytes(0, kSize);

    for (const std::string& url : {server_.url("/files/big.bin"), secure.url("/files/big.bin", "localhost"),
                                   secure.url("/files/big.bin")}) {
        SCOPED_TRACE(url);
        const Outcome outcome = Fetch(url, 4, 44);
        EXPECT_EQ(outcome.kind, "complete");
        EXPECT_EQ(outcome.id, 4u);
        EXPECT_EQ(outcome.value, 44u);
        EXPECT_TRUE(outcome.body == expected) << outcome.body.size() << " bytes";
    }
    EXPECT_THAT(secure.serverNames(), ElementsAre("localhost", ""));
    const auto heads = server_.requests("/files/big.bin");
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].header("User-Agent"), "ZoltenClient");
    EXPECT_EQ(heads[0].header("Host"), "127.0.0.1:" + std::to_string(server_.port()));
}

// A server whose certificate does not verify gets no request.
TEST_F(HttpDownloaderTest, UnverifiedServerFails) {
    TestCertificateAuthority unknown("Unknown Root");
    const test_support::TestCertificate stranger = unknown.IssueServerCertificate();
    LoopbackHttpServer otherName(TlsFor({.dnsNames = {"files.example"}, .ipAddresses = {}}));
    LoopbackHttpServer unknownRoot(LoopbackTls{stranger.certificatePem, stranger.keyPem});
    LoopbackHttpServer expired(
        TlsFor({.validFrom = -std::chrono::hours(48), .validUntil = -std::chrono::hours(1)}));
    for (LoopbackHttpServer* server : {&otherName, &unknownRoot, &expired}) {
        server->addContent("/a", "secret");
        EXPECT_EQ(Fetch(server->url("/a", "localhost")).kind, "failed");
        EXPECT_EQ(server->requestCount(), 0u);
    }
}

// Redirects are followed under the first request's id and value: absolute, relative, and with escapes in
// the path and the query, which reach the server as the Location wrote them (an escaped '/', '?' or '%'
// names another resource than the character itself).
TEST_F(HttpDownloaderTest, FollowsRedirects) {
    LoopbackHttpServer other;
    other.addContent("/target.bin", "from the other server");
    server_.addContent("/c.bin", "relative target");
    server_.addContent("/a%20b", "spaced target");
    server_.addContent("/dir/a%2Fb%3Fc%25d.bin", "escaped target");
    server_.addContent("/dir/a/b", "the wrong resource");
    server_.setFault("/absolute", HttpFault{.status = 302, .location = other.url("/target.bin")});
    server_.setFault("/relative", HttpFault{.status = 301, .location = "/c.bin"});
    server_.setFault("/spaced", HttpFault{.status = 303, .location = "/a%20b"});
    server_.setFault("/escaped", HttpFault{.status = 302, .location = "/dir/a%2Fb%3Fc%25d.bin?q=%3F%26"});
    const struct {
        const char* path;
        const char* body;
    } cases[] = {{"/absolute", "from the other server"},
                 {"/relative", "relative target"},
                 {"/spaced", "spaced target"},
                 {"/escaped", "escaped target"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Outcome outcome = Fetch(server_.url(c.path), 7, 70);
        EXPECT_EQ(outcome.kind, "complete");
        EXPECT_EQ(outcome.body, c.body);
        EXPECT_EQ(outcome.id, 7u);
        EXPECT_EQ(outcome.value, 70u);
    }
    const auto heads = server_.requests("/dir/a%2Fb%3Fc%25d.bin");
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].target, "/dir/a%2Fb%3Fc%25d.bin?q=%3F%26");
}

// A loop ends after the request helper's number of redirects; another scheme or a move from https to
// http is not followed.
TEST_F(HttpDownloaderTest, RefusedRedirects) {
    LoopbackHttpServer secure(TlsFor());
    server_.setFault("/loop", HttpFault{.status = 302, .location = "/loop"});
    server_.setFault("/ftp", HttpFault{.status = 302, .location = "ftp://127.0.0.1/file"});
    server_.setFault("/nowhere", HttpFault{.status = 302});
    secure.setFault("/down", HttpFault{.status = 302, .location = server_.url("/loop")});

    EXPECT_EQ(Fetch(server_.url("/loop")).kind, "failed");
    EXPECT_EQ(server_.requestCount("/loop"), 1u + NW_HTTP_MAX_REDIRECTS);
    EXPECT_EQ(Fetch(server_.url("/ftp")).kind, "failed");
    EXPECT_EQ(Fetch(server_.url("/nowhere")).kind, "failed");
    EXPECT_EQ(Fetch(secure.url("/down", "localhost")).kind, "failed");
    EXPECT_EQ(server_.requestCount("/loop"), 1u + NW_HTTP_MAX_REDIRECTS);
}

// Answers without a usable body fail; a length past the limit fails before anything is allocated.
TEST_F(HttpDownloaderTest, AnswersWithoutAUsableBodyFail) {
    const struct {
        const char* path;
        HttpFault fault;
    } cases[] = {
        {"/missing", HttpFault{.status = 404, .body = "gone"}},
        {"/no-length", HttpFault{.omitContentLength = true}},
        {"/zero", HttpFault{.contentLength = "0"}},
        {"/huge", HttpFault{.contentLength = "5000000000"}},
        {"/over-the-limit", HttpFault{.contentLength = std::to_string(nwCHTTPDownloader::kMaxBodyBytes + 1)}},
        {"/cut", HttpFault{.dropAfterBytes = 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        server_.addContent(c.path, "0123456789");
        server_.setFault(c.path, c.fault);
        EXPECT_EQ(Fetch(server_.url(c.path)).kind, "failed");
    }
}

// Bytes beyond the Content-Length are dropped.
TEST_F(HttpDownloaderTest, BodyLongerThanItsLengthIsCut) {
    server_.addContent("/long", "0123456789");
    server_.setFault("/long", HttpFault{.contentLength = "5"});
    const Outcome outcome = Fetch(server_.url("/long"));
    EXPECT_EQ(outcome.kind, "complete");
    EXPECT_EQ(outcome.body, "01234");
}

// A URL that cannot be requested fails inside the call that started it.
TEST_F(HttpDownloaderTest, UnusableUrlFailsAtOnce) {
    root_->Locked([&] { Downloader()->Download(3, "ftp://127.0.0.1/file", 30); });
    const auto outcomes = listener_.outcomes.values();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, "failed");
    EXPECT_EQ(outcomes[0].value, 30u);
}

// Cancel ends every request of the id, and none of them is heard of again.
TEST_F(HttpDownloaderTest, CancelEndsEveryRequestOfTheId) {
    server_.addContent("/held", "held body");
    server_.addContent("/free", "free body");
    server_.setFault("/held", HttpFault{.holdBeforeHead = true});
    Downloader()->Download(1, server_.url("/held").c_str(), 10);
    Downloader()->Download(1, server_.url("/held").c_str(), 11);
    ASSERT_TRUE(server_.waitForInFlight(2));
    Downloader()->Cancel(1);
    server_.release("/held");

    const Outcome outcome = Fetch(server_.url("/free"), 2, 20);
    EXPECT_EQ(outcome.kind, "complete");
    root_->Drain();
    EXPECT_EQ(listener_.outcomes.values().size(), 1u);
}

} // namespace
