#include "hivemesh/engine/request/listener_binding.h"
#include "hivemesh/engine/request/reaper.h"
#include "hivemesh/engine/request/session_worker.h"
#include "tests/support/deadlock_watchdog.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

class ReportListener {
public:
    virtual void OnReport() = 0;

protected:
    ~ReportListener() = default;
};

// A reporter as the sessions are: it reports from a worker of its own under its listener binding, and its
// destructor detaches the listener and joins the worker.
class Reporter {
public:
    explicit Reporter(ReportListener* listener) : m_listener(listener, nullptr) {}
    ~Reporter() {
        destructorEntered.set_value();
        m_listener.Set(nullptr, nullptr);
        m_worker.MarkStopping();
        m_worker.Wait();
        destroyed = true;
    }

    void Report() {
        m_worker.Start(
            [this] { m_listener.Call([](ReportListener& listener, void*) { listener.OnReport(); }); });
    }

    std::promise<void> destructorEntered;
    static inline std::atomic<bool> destroyed{false};

private:
    CListenerBinding<ReportListener> m_listener;
    CSessionWorker m_worker;
};

// The owner lets its reporter go from inside the reporter's report: the reaper starts to delete it at once,
// but the deletion ends only after the report has returned, and nothing deadlocks.
TEST(ReaperTest, ADeleteAskedForInsideAReportWaitsForTheReportAndDoesNotDeadlock) {
    struct Owner : ReportListener {
        void OnReport() override {
            std::future<void> entered = reporter->destructorEntered.get_future();
            reaper.Delete(std::move(reporter));
            deletionStartedInReport = entered.wait_for(10s) == std::future_status::ready;
            deletedInReport = Reporter::destroyed.load();
            reported.set_value();
        }
        CReaper reaper;
        std::unique_ptr<Reporter> reporter;
        std::promise<void> reported;
        bool deletionStartedInReport = false;
        bool deletedInReport = true;
    };
    Reporter::destroyed = false;
    Owner owner;
    owner.reporter = std::make_unique<Reporter>(&owner);
    std::future<void> reported = owner.reported.get_future();
    owner.reporter->Report();
    ASSERT_EQ(reported.wait_for(10s), std::future_status::ready);
    test_support::WithDeadlockWatchdog("the reaper's flush", [&] { owner.reaper.Flush(); });
    EXPECT_TRUE(owner.deletionStartedInReport);
    EXPECT_FALSE(owner.deletedInReport);
    EXPECT_TRUE(Reporter::destroyed);
}

// Flush waits for every end handed over before it, also one that is running; an end that flushes runs the
// ends handed over after it on the spot, since the reaper's thread cannot wait for itself.
TEST(ReaperTest, FlushWaitsForEarlierEndsAndAnEndThatFlushesRunsTheLaterOnes) {
    CReaper reaper;
    std::mutex mutex;
    std::vector<std::string> order;
    const auto note = [&](const char* what) {
        std::lock_guard lock(mutex);
        order.push_back(what);
    };
    std::promise<void> secondHandedOver;
    reaper.Run([&, handedOver = secondHandedOver.get_future().share()] {
        handedOver.wait();
        reaper.Flush();
        note("first, after its flush");
    });
    reaper.Run([&] { note("second"); });
    secondHandedOver.set_value();
    test_support::WithDeadlockWatchdog("a flush", [&] { reaper.Flush(); });
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<std::string>{"second", "first, after its flush"}));
}

// Join runs what the ends hand over meanwhile; an end handed over after a join starts the reaper again.
TEST(ReaperTest, JoinRunsEndsHandedOverByEndsAndTheReaperStartsAgainAfterwards) {
    CReaper reaper;
    std::atomic<int> ran{0};
    reaper.Run([&] {
        ++ran;
        reaper.Run([&] { ++ran; });
    });
    test_support::WithDeadlockWatchdog("the first join", [&] { reaper.Join(); });
    EXPECT_EQ(ran, 2);
    reaper.Run([&] { ++ran; });
    test_support::WithDeadlockWatchdog("the second join", [&] { reaper.Join(); });
    EXPECT_EQ(ran, 3);
}

} // namespace
