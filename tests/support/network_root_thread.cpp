#include "tests/support/network_root_thread.h"

#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/lib_ssl/copenssl.h"
#include "hivemesh/transport/net/nw_net_classes.h"
#include "hivemesh/transport/platform/plf_transport_classes.h"
#include "tests/support/fake_qos_context.h"

#include <cstdlib>
#include <future>

namespace test_support {

NetworkRootThread::NetworkRootThread(Connections connections) {
    const bool fake = connections == Connections::Fake;
    if (fake && !FakeQoSContext::RegisterAsConnectionClass()) {
        std::abort();
    }
    // With fake connections the transport's own binding of the connection class is refused; the rest of
    // its classes are registered all the same.
    const bool transportRegistered = plf_RegisterTransportClasses();
    if ((!transportRegistered && !fake) || !nw_RegisterNetClasses() ||
        !mutex_.CreateInstance(CLSID_cpCMutex)) {
        std::abort();
    }
    std::promise<void> started;
    thread_ = std::make_unique<LoopThread>([&] {
        {
            const cpCMutexGuard lock(mutex_);
            root_ = std::make_unique<CVrax>(mutex_);
        }
        drainWindow_ = port::createWindow([this](port::WindowHandle, std::uint32_t message,
                                                 std::uintptr_t wParam, std::intptr_t) -> std::intptr_t {
            if (message == kDrainMessage) {
                drained_.add(wParam);
            }
            return 0;
        });
        started.set_value();
    });
    if (started.get_future().wait_for(kEventWait) != std::future_status::ready) {
        std::abort();
    }
}

void NetworkRootThread::Drain() {
    // Messages are handled in the order they were posted: once this one is, so are those before it.
    ++drainsPosted_;
    if (!port::postMessage(drainWindow_, kDrainMessage, drainsPosted_, 0) ||
        !drained_.waitForCount(static_cast<std::size_t>(drainsPosted_))) {
        std::abort();
    }
}

NetworkRootThread::~NetworkRootThread() {
    thread_->stop();
    root_.reset();
    plf_SSL_Cleanup();
}

} // namespace test_support
