#include "hivemesh/transport/platform/cp_timer_manager.h"
#include "tests/engine/job_downloader_fixture.h"
#include "tests/port/message_loop_support.h"

#include <memory>

namespace test_support {
namespace {

// A library thread of the tests' own: a timer manager with its 100 ms thread tick, made under the library
// mutex on a thread that runs a message loop.
class TimerThread {
public:
    explicit TimerThread(const tzSmartPtr& mutex)
        : mutex_(mutex), thread_([this] {
              const cpCMutexGuard lock(mutex_);
              manager_ = std::make_unique<cpCTimerManager>(mutex_);
              g_pTimerManager = manager_.get();
              ready_.add(true);
          }) {
        ready_.waitForCount(1);
    }

    ~TimerThread() {
        thread_.stop();
        g_pTimerManager = nullptr;
        manager_.reset();
    }

    std::size_t registrations() {
        const cpCMutexGuard lock(mutex_);
        return manager_->GetRegistrationCount();
    }

private:
    tzSmartPtr mutex_;
    std::unique_ptr<cpCTimerManager> manager_;
    Log<bool> ready_;
    LoopThread thread_;
};

TEST(JobDownloaderTimerTest, TheTickStopsWithTheLastJobAndStartsAgainWithTheNextBegin) {
    FakeNetwork network;
    RecordingTarget target;
    const tzSmartPtr mutex = makeLibraryMutex();
    TimerThread timers(mutex);
    CJob job(0);
    job.SetNotifyTarget(target.handle(), nullptr, nullptr);
    {
        TestDownloader downloader(nullptr, mutex);
        downloader.Begin(&job);
        downloader.reportProgress(&job, 1000, 1);
        EXPECT_EQ(timers.registrations(), 1u);
        EXPECT_TRUE(target.waitForEvent(HIVEMESH_EVENT_JOB_PROGRESS));

        downloader.Stop(&job);
        EXPECT_EQ(timers.registrations(), 0u);

        downloader.Begin(&job);
        EXPECT_EQ(timers.registrations(), 1u);
        EXPECT_TRUE(target.waitForEvent(HIVEMESH_EVENT_JOB_PROGRESS, RecordingTarget::kDefaultWait, 2));
    }
    EXPECT_EQ(timers.registrations(), 0u); // the downloader's destruction stops its tick
}

} // namespace
} // namespace test_support
