#include "hivemesh/engine/library_settings.h"
#include "hivemesh/engine/request/reaper.h"
#include "hivemesh/engine/request/worker_thread.h"
#include "hivemesh/engine/update/downloader.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "tests/support/fake_qos_context.h"
#include "tests/support/network_root_thread.h"
#include "tests/support/ready_recording_launcher.h"
#include "tests/support/update_report_recorder.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <gmock/gmock.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using test_support::FakeQoSContext;
using test_support::NetworkRootThread;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr char kManifestUrl[] = "http://127.0.0.1:8080/update/updater.xml";

// The engine update over the transport's own HTTP client in a program whose every connection is a fake
// that the test plays (so that a connection can be told its host is unreachable), with the library
// thread's timers running for the retry timer.
class UpdateNetworkDownTest : public testing::Test {
protected:
    void SetUp() override {
        LibrarySettings settings = DefaultLibrarySettings();
        settings.updateManifestUrl = kManifestUrl;
        SetLibrarySettingsForTesting(settings);
        ut_LogReset();
    }

    void TearDown() override {
        downloader_.reset();
        CReaper::Library().Join();
        EXPECT_EQ(CWorkerThread::RunningCountForTesting(), 0u);
        root_.Locked([] { FakeQoSContext::MadeByFactory().clear(); });
        SetLibrarySettingsForTesting(DefaultLibrarySettings());
    }

    // Waits until the n-th connection (from 1) was made, then plays `answer` on it under the library mutex.
    template <class Answer> void OnConnection(std::size_t n, Answer answer) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            const bool made = root_.Locked([&] {
                if (FakeQoSContext::MadeByFactory().size() < n)
                    return false;
                answer(*FakeQoSContext::From(FakeQoSContext::MadeByFactory()[n - 1]));
                return true;
            });
            if (made)
                return;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "connection " << n << " never made";
            std::this_thread::sleep_for(10ms);
        }
    }

    std::size_t ConnectionsMade() {
        return root_.Locked([] { return FakeQoSContext::MadeByFactory().size(); });
    }

    NetworkRootThread root_{NetworkRootThread::Connections::Fake};
    test_support::ReadyRecordingLauncher launcher_;
    test_support::UpdateReportRecorder recorder_;
    std::unique_ptr<CDownloader> downloader_;
};

// A host the transport's client finds unreachable, more often than the manifest has tries: the listener
// hears of the outage once, the manifest is asked again once a second on the retry timer without using up
// its tries, and once the server answers (404 each time) the manifest still gets its counted tries before
// it is dropped and the update ends.
TEST_F(UpdateNetworkDownTest, UnreachableHostWaitsOnTheRetryTimerWithoutUsingUpTries) {
    constexpr std::size_t kOutages = 4; // more than the manifest's three tries
    constexpr std::size_t kAnswered = 3;
    downloader_ = std::make_unique<CDownloader>(&recorder_, root_.mutex());
    downloader_->SetRoad(CDownloadSession::Road::Transport);
    downloader_->Begin();
    for (std::size_t n = 1; n <= kOutages; ++n) {
        SCOPED_TRACE(n);
        OnConnection(n, [](FakeQoSContext& connection) {
            EXPECT_THAT(connection.sent, testing::StartsWith("GET /update/updater.xml HTTP/1.1\r\n"));
            connection.HostUnreachable();
        });
        ASSERT_TRUE(recorder_.waitForReports(1));
    }
    for (std::size_t n = kOutages + 1; n <= kOutages + kAnswered; ++n) {
        SCOPED_TRACE(n);
        OnConnection(n, [](FakeQoSContext& connection) {
            connection.Connected();
            connection.Arrive("HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\n\r\nmissing");
        });
    }
    ASSERT_TRUE(recorder_.waitForEnd(30s));

    EXPECT_THAT(recorder_.reports(), ElementsAre("network down", "executed 0 0 "));
    EXPECT_EQ(ConnectionsMade(), kOutages + kAnswered);
    EXPECT_THAT(launcher_.starts(), IsEmpty());
    std::ifstream log(ut_GetLogPath());
    std::size_t unreachable = 0;
    std::size_t badResponse = 0;
    for (std::string line; std::getline(log, line);) {
        unreachable += line.find("CDownloader::OnDownloadSessionError(url=" + std::string(kManifestUrl) +
                                 ", error=7)") != std::string::npos;
        badResponse += line.find("CDownloader::OnDownloadSessionError(url=" + std::string(kManifestUrl) +
                                 ", error=4)") != std::string::npos;
    }
    EXPECT_EQ(unreachable, kOutages);
    EXPECT_EQ(badResponse, kAnswered);
}

} // namespace
