#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace test_support {

// How long a call that must not wait for a server or a thread (a stop, a cancel, a finalize) may take
// before a test counts it as hung: tens of times what it takes under a sanitizer on a loaded machine.
inline constexpr std::chrono::seconds kHungCallWait{60};

// Runs `call`; a call that deadlocks would hang the test, so a watchdog ends the process with a failure
// when it has not returned within `within`.
template <class Call>
void WithDeadlockWatchdog(const char* what, Call call,
                          std::chrono::seconds within = std::chrono::seconds(10)) {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        if (!done.wait_for(lock, within, [&] { return finished; })) {
            std::fprintf(stderr, "%s did not return: deadlock\n", what);
            std::_Exit(1);
        }
    });
    call();
    {
        std::lock_guard lock(mutex);
        finished = true;
    }
    done.notify_all();
    watchdog.join();
}

} // namespace test_support
