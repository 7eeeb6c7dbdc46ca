/*
 * Tests how the HTTP downloader retries when a host is unreachable. FakeQoSContext is registered
 * as the connection class, so every connection the downloader opens is a fake, listed in
 * MadeByFactory. Each test calls HostUnreachable on those fakes. It then checks how many
 * connections were made, whether they closed, and what the listener heard.
 */
#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/net/nw_http_downloader.h"
#include "hivemesh/transport/net/nw_net_classes.h"
#include "tests/support/fake_qos_context.h"

#include <gmock/gmock.h>
#include <string>
#include <vector>

namespace {

using test_support::FakeQoSContext;
using testing::ElementsAre;
using testing::IsEmpty;

// Records each outcome as text with its id, plus the value for unreachable, so ElementsAre checks
// order and arguments.
class RecordingDownloaderListener final : public nwIHTTPDownloaderEventListener {
public:
    void OnHTTPDownloadComplete(std::uint32_t id, std::uint32_t, const void*, std::uint32_t) override {
        calls.push_back("complete " + std::to_string(id));
    }
    void OnHTTPDownloadFailed(std::uint32_t id, std::uint32_t) override {
        calls.push_back("failed " + std::to_string(id));
    }
    void OnHTTPDownloadHostUnreach(std::uint32_t id, std::uint32_t value) override {
        calls.push_back("unreachable " + std::to_string(id) + " " + std::to_string(value));
    }

    std::vector<std::string> calls;
};

// The downloader over connections without sockets (this program makes every connection a fake), so that
// a test can tell a connection its host is unreachable.
class HttpDownloaderRetryTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(nw_RegisterNetClasses());
        // This must precede CreateInstance so the downloader's connections come from the fake
        // factory.
        ASSERT_TRUE(FakeQoSContext::RegisterAsConnectionClass());
        ASSERT_TRUE(downloader_.CreateInstance(CLSID_nwCHTTPDownloader));
        downloader_.As<tzIHTTPDownloader>()->SetListener(&listener_);
    }
    void TearDown() override {
        downloader_ = nullptr;
        // Clearing the factory list lets the next test count connections from zero.
        FakeQoSContext::MadeByFactory().clear();
    }

    FakeQoSContext* LastConnection() const {
        // back() assumes at least one connection was made.
        return FakeQoSContext::From(FakeQoSContext::MadeByFactory().back());
    }

    tzSmartPtr downloader_;
    RecordingDownloaderListener listener_;
};

// Each attempt is a new connection to the same URL; the third unreachable one is reported, once.
TEST_F(HttpDownloaderRetryTest, HostUnreachableThreeTimesIsReportedOnce) {
    downloader_.As<tzIHTTPDownloader>()->Download(5, "http://127.0.0.1:8080/file.bin", 50);
    for (std::size_t attempt = 1; attempt <= nwCHTTPDownloader::kMaxAttempts; ++attempt) {
        SCOPED_TRACE(attempt);
        // Each retry opens a new connection inside HostUnreachable, so attempt n finds n
        // connections.
        ASSERT_EQ(FakeQoSContext::MadeByFactory().size(), attempt);
        FakeQoSContext* connection = LastConnection();
        EXPECT_THAT(connection->sent, testing::StartsWith("GET /file.bin HTTP/1.1\r\n"));
        ASSERT_EQ(connection->connects.size(), 1u);
        EXPECT_EQ(connection->connects[0].port, 8080);
        connection->HostUnreachable();
        EXPECT_TRUE(connection->closed);
    }
    EXPECT_EQ(FakeQoSContext::MadeByFactory().size(), nwCHTTPDownloader::kMaxAttempts);
    // The value 50 given to Download comes back unchanged in the report.
    EXPECT_THAT(listener_.calls, ElementsAre("unreachable 5 50"));
}

// Cancelled requests are not retried or reported; connections that report afterwards reach nobody.
TEST_F(HttpDownloaderRetryTest, CancelledRequestsStayQuiet) {
    auto* downloader = downloader_.As<tzIHTTPDownloader>();
    downloader->Download(1, "http://127.0.0.1/a", 0);
    downloader->Download(2, "http://127.0.0.1/b", 0);
    // A second request reuses id 1, so Cancel(1) must end both.
    downloader->Download(1, "http://127.0.0.1/c", 0);
    ASSERT_EQ(FakeQoSContext::MadeByFactory().size(), 3u);
    downloader->Cancel(1);
    for (const tzSmartPtr& made : FakeQoSContext::MadeByFactory()) {
        FakeQoSContext::From(made)->HostUnreachable();
    }
    // There were three connections, plus one retry for id 2, making 4.
    EXPECT_EQ(FakeQoSContext::MadeByFactory().size(), 4u); // only id 2 tried again
    downloader->CancelAll();
    // CancelAll closes the retry's connection without reporting anything.
    EXPECT_TRUE(LastConnection()->closed);
    EXPECT_THAT(listener_.calls, IsEmpty());
}

} // namespace
