#include "hivemesh/engine/request/listener_binding.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

class Listener {
public:
    virtual ~Listener() = default;
    virtual void OnReport(void* context) = 0;
};

// A detach returns only once a report in progress on another thread has ended, and no report reaches the
// listener after it: the owner may free the context right after detaching.
TEST(ListenerBindingTest, DetachWaitsForTheReportInProgressAndEndsAllReports) {
    struct Slow : Listener {
        void OnReport(void*) override {
            ++calls;
            inReport = true;
            entered = true;
            while (!detaching) {
                std::this_thread::yield();
            }
            // Still busy for a while after the detach began: a detach that does not wait returns now.
            for (int i = 0; i < 10000; ++i) {
                std::this_thread::yield();
            }
            inReport = false;
        }
        std::atomic<int> calls{0};
        std::atomic<bool> inReport{false};
        std::atomic<bool> entered{false};
        std::atomic<bool> detaching{false};
    };
    Slow listener;
    CListenerBinding<Listener> binding(&listener, nullptr);
    std::thread reporter(
        [&] { binding.Call([](Listener& target, void* context) { target.OnReport(context); }); });
    while (!listener.entered) {
        std::this_thread::yield();
    }
    listener.detaching = true;
    binding.Set(nullptr, nullptr);
    EXPECT_FALSE(listener.inReport);
    reporter.join();

    binding.Call([](Listener& target, void* context) { target.OnReport(context); });
    EXPECT_EQ(listener.calls, 1);
}

} // namespace
