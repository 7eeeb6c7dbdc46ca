#include "hivemesh/engine/fetch/content_length_checker.h"
#include "hivemesh/engine/request/reaper.h"
#include "hivemesh/engine/update/download_file_list.h"
#include "hivemesh/engine/update/download_session.h"
#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/net/nw_http_downloader.h"
#include "hivemesh/transport/platform/cp_timer.h"
#include "port/resolver.h"
#include "port/socket.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/network_root_thread.h"
#include "tests/support/temp_home.h"
#include "tests/support/update_session_recorder.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <gmock/gmock.h>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

// How long a resolution waits for the library thread's timer: only a thread that stands still uses it up,
// however busy the machine.
constexpr std::chrono::seconds kTickWait{60};

// A name server that takes its time: each resolution waits until the library thread's timer has fired
// three times since it began (kTickWait at most), then gives the loopback address. It notes for each name
// whether the timer kept firing meanwhile: it stops when the library thread waits for a lock that the
// resolving thread holds.
class SlowResolver final : public port::Resolver {
public:
    SlowResolver() { port::setResolverForTesting(this); }
    ~SlowResolver() override { port::setResolverForTesting(nullptr); }
    SlowResolver(const SlowResolver&) = delete;
    SlowResolver& operator=(const SlowResolver&) = delete;

    // The library thread's timer fired.
    void Tick() {
        {
            std::lock_guard lock(mutex_);
            ++ticks_;
        }
        changed_.notify_all();
    }

    std::vector<std::uint32_t> resolveIPv4(const std::string& host) override {
        std::unique_lock lock(mutex_);
        const int start = ticks_;
        const bool fired = changed_.wait_for(lock, kTickWait, [&] { return ticks_ >= start + 3; });
        resolutions_.push_back(host +
                               (fired ? ": the timer kept firing" : ": the library thread stood still"));
        return {port::loopbackAddress()};
    }

    std::vector<std::string> Resolutions() {
        std::lock_guard lock(mutex_);
        return resolutions_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int ticks_ = 0;
    std::vector<std::string> resolutions_;
};

// Waits for one report from any thread.
class Ending {
public:
    void End() {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        changed_.notify_all();
    }
    bool Wait() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 2 * kTickWait, [this] { return ended_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
};

class EndingDownloaderListener final : public nwIHTTPDownloaderEventListener, public Ending {
public:
    void OnHTTPDownloadComplete(std::uint32_t, std::uint32_t, const void*, std::uint32_t) override { End(); }
    void OnHTTPDownloadFailed(std::uint32_t, std::uint32_t) override { End(); }
    void OnHTTPDownloadHostUnreach(std::uint32_t, std::uint32_t) override { End(); }
};

class EndingCheckerListener final : public IContentLengthCheckerEventListener, public Ending {
public:
    void OnContentLengthCheckComplete(std::uint64_t) override { End(); }
    void OnContentLengthCheckFail(const char*) override { End(); }
    void OnContentLengthCheckHostUnreach() override { End(); }
};

// The transport's requests against a server whose name resolves slowly, while a timer of the library
// thread runs: a host name is resolved before the library mutex is taken, also when the caller holds it,
// so the library thread's timers and socket events go on meanwhile.
class SlowResolverTest : public testing::Test {
protected:
    void SetUp() override {
        server_.addContent("/file.bin", "the file's bytes");
        root_.Locked([this] {
            ASSERT_TRUE(timer_.CreateInstance(CLSID_cpCTimer));
            timer_.As<cpCTimer>()->Start(
                kTickMs, [](void* resolver) { static_cast<SlowResolver*>(resolver)->Tick(); }, &resolver_,
                kTimerTag, tzSmartPtr());
        });
    }

    void TearDown() override {
        root_.Locked([this] {
            timer_.As<cpCTimer>()->Stop();
            timer_ = nullptr;
        });
        CReaper::Library().Join();
    }

    // The server's file under a host name of its own (a fresh name is resolved, not taken from the cache).
    std::string UrlAt(const std::string& host) const {
        return "http://" + host + ":" + std::to_string(server_.port()) + "/file.bin";
    }

    static constexpr std::uint32_t kTickMs = 100;
    static constexpr std::uint32_t kTimerTag = 0x7100001;

    SlowResolver resolver_;
    test_support::LoopbackHttpServer server_;
    test_support::NetworkRootThread root_;
    tzSmartPtr timer_;
};

TEST_F(SlowResolverTest, LibraryTimerKeepsFiringWhileAHostIsResolved) {
    const struct {
        const char* host;
        std::function<void(const std::string& url)> request; // returns once the request ended
    } cases[] = {
        {"downloader.slow.test",
         [this](const std::string& url) {
             EndingDownloaderListener listener;
             tzSmartPtr downloader;
             root_.Locked([&] {
                 ASSERT_TRUE(downloader.CreateInstance(CLSID_nwCHTTPDownloader));
                 downloader.As<tzIHTTPDownloader>()->SetListener(&listener);
             });
             downloader.As<tzIHTTPDownloader>()->Download(1, url.c_str(), 1);
             EXPECT_TRUE(listener.Wait());
             root_.Locked([&] { downloader = nullptr; });
         }},
        {"size-check.slow.test",
         [](const std::string& url) {
             EndingCheckerListener listener;
             CContentLengthChecker checker;
             checker.SetListener(&listener);
             checker.SetRoad(CContentLengthCheckSession::Road::Transport);
             checker.AddFile(url.c_str());
             checker.StartCheckingAllFiles();
             EXPECT_TRUE(listener.Wait());
         }},
        // Begun with the library mutex held, as the update downloader begins its sessions.
        {"update.slow.test",
         [this](const std::string& url) {
             const std::string folder = (test_support::currentHome().root() / "engine").string() + "/";
             CDownloadFileList files;
             files.AddFile(url.c_str(), "", "RAZUrezuzorV32.exe", folder.c_str());
             test_support::SessionRecorder recorder;
             CDownloadSession session(&recorder, CDownloadSession::Road::Transport);
             session.SetProgressFile(files.FindByUrl(url));
             root_.Locked([&] { session.BeginDownload(); });
             EXPECT_TRUE(recorder.waitForEnd());
             session.SetListener(nullptr, nullptr);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        c.request(UrlAt(c.host));
    }
    EXPECT_THAT(resolver_.Resolutions(), ElementsAre("downloader.slow.test: the timer kept firing",
                                                     "size-check.slow.test: the timer kept firing",
                                                     "update.slow.test: the timer kept firing"));
}

} // namespace
