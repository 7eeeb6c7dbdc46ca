#pragma once

#include "hivemesh/transport/kernel/tz_smart_ptr.h"
#include "hivemesh/transport/net/cvrax.h"
#include "hivemesh/transport/platform/cp_mutex.h"
#include "port/window.h"
#include "tests/port/message_loop_support.h"

#include <cstdint>
#include <memory>

namespace test_support {

// The transport of a library start without the rest of the library: a library mutex, and a thread that
// makes the network root (CVrax: timers, socket manager, garbage collector) under that mutex and then
// pumps its messages, so that socket notifications, deferred events and timers run there as they do on
// the library thread. The transport's and the network layer's classes are registered first. Destruction
// ends the thread, then takes the root down on the calling thread, as the library's stop does.
class NetworkRootThread {
public:
    // Connections::Fake binds the connection class to FakeQoSContext first (for a test program whose
    // every connection is a fake that the test plays, with the library thread's timers running).
    enum class Connections { Real, Fake };

    explicit NetworkRootThread(Connections connections = Connections::Real);
    ~NetworkRootThread();
    NetworkRootThread(const NetworkRootThread&) = delete;
    NetworkRootThread& operator=(const NetworkRootThread&) = delete;

    const tzSmartPtr& mutex() const { return mutex_; }

    // Waits until the thread has handled every message posted to it before this call (socket
    // notifications and deferred events included).
    void Drain();

    // Runs `call` on the calling thread with the library mutex held, as every caller of a connection
    // outside the library thread does, and returns its result.
    template <class Call> auto Locked(Call call) {
        const cpCMutexGuard lock(mutex_);
        return call();
    }

private:
    static constexpr std::uint32_t kDrainMessage = port::WM_USER + 0x6000;

    tzSmartPtr mutex_;
    port::WindowHandle drainWindow_ = 0;
    std::uint64_t drainsPosted_ = 0;
    Log<std::uint64_t> drained_;
    std::unique_ptr<CVrax> root_;
    std::unique_ptr<LoopThread> thread_;
};

} // namespace test_support
