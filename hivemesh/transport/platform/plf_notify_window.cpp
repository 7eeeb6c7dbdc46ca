#include "hivemesh/transport/platform/plf_notify_window.h"

#include "hivemesh/transport/platform/cp_mutex.h"
#include "port/async_select.h"
#include "port/mutex.h"
#include "port/process_lifetime.h"
#include "port/socket.h"

namespace {

std::atomic<std::uint32_t> g_notifyWindowCount{0};

// The library mutex that the window procedure holds while it works. Creation sets it and destruction
// empties it, possibly on another thread than the procedure's, so the holder itself is guarded; the
// procedure works on a copy and so always unlocks the mutex it locked.
class ProcedureMutex {
public:
    void Set(const tzSmartPtr& mutex) {
        port::MutexLock guard(m_guard);
        m_mutex = mutex;
    }

    tzSmartPtr Get() {
        port::MutexLock guard(m_guard);
        return m_mutex;
    }

private:
    port::Mutex m_guard;
    tzSmartPtr m_mutex GUARDED_BY(m_guard);
};

ProcedureMutex& procedureMutex() {
    static port::ProcessLifetime<ProcedureMutex> instance;
    return *instance;
}

// What a message without a handler of ours gets: nothing happens and the result is 0.
std::intptr_t defaultProcessing() {
    return 0;
}

bool isSocketMessage(std::uint32_t message) {
    return message >= PLF_WM_SOCKET_BASE && message < PLF_WM_SOCKET_BASE + PLF_SOCKET_SLOTS;
}

// The sink's event code for a socket notification, or 0 for one that the socket manager does not act on.
// A connect that failed other than by refusal or an unreachable host (a time-out, say) reports nothing:
// the connection's own timer ends it.
std::uint32_t translateSocketEvent(std::uint32_t event, int error) {
    switch (event) {
    case port::FD_READ:
        return PLF_EVENT_READ;
    case port::FD_WRITE:
        return PLF_EVENT_WRITE;
    case port::FD_ACCEPT:
        return PLF_EVENT_ACCEPT;
    case port::FD_CONNECT:
        if (error == 0) {
            return PLF_EVENT_CONNECTED;
        }
        if (error == port::WSAECONNREFUSED) {
            return PLF_EVENT_REFUSED;
        }
        return error == port::WSAEHOSTUNREACH ? PLF_EVENT_UNREACHABLE : 0;
    case port::FD_CLOSE:
        return PLF_EVENT_CLOSED;
    default:
        return 0;
    }
}

} // namespace

tzResult plf_CreateNotifyWindow(plfNotifyWindow** out, const tzSmartPtr& mutex, plfINotifySink* sink) {
    procedureMutex().Set(mutex);
    auto descriptor = std::make_unique<plfNotifyWindow>();
    descriptor->sink = std::make_shared<std::atomic<plfINotifySink*>>(sink);
    descriptor->hWnd =
        port::createWindow([sinkSlot = descriptor->sink](port::WindowHandle hWnd, std::uint32_t message,
                                                         std::uintptr_t wParam, std::intptr_t lParam) {
            return plf_NotifyWindowProc(sinkSlot->load(), hWnd, message, wParam, lParam);
        });
    if (descriptor->hWnd == 0) {
        procedureMutex().Set(tzSmartPtr{});
        return PLF_E_FAIL;
    }
    *out = descriptor.release();
    g_notifyWindowCount.fetch_add(1);
    return PLF_S_OK;
}

void plf_DestroyNotifyWindow(plfNotifyWindow* window) {
    if (!window) {
        return;
    }
    const std::unique_ptr<plfNotifyWindow> owned(window);
    g_notifyWindowCount.fetch_sub(1);
    owned->sink->store(nullptr);
    procedureMutex().Set(tzSmartPtr{});
    port::postMessage(owned->hWnd, PLF_WM_SHUTDOWN, 0, 0);
}

std::intptr_t plf_NotifyWindowProc(plfINotifySink* sink, port::WindowHandle hWnd, std::uint32_t message,
                                   std::uintptr_t wParam, std::intptr_t lParam) {
    const cpCMutexGuard lock(procedureMutex().Get());
    if (isSocketMessage(message) && g_notifyWindowCount.load() == 0) {
        return defaultProcessing();
    }
    if (message == PLF_WM_DEFERRED) {
        if (sink) {
            sink->OnDeferredEvent(static_cast<std::uint32_t>(wParam), reinterpret_cast<plfSocket*>(lParam));
        }
        return 0;
    }
    if (message == PLF_WM_SHUTDOWN) {
        // The owner is gone; the window goes too, on its own thread, and with it any message still queued.
        port::destroyWindow(hWnd);
        return 0;
    }
    if (!isSocketMessage(message)) {
        return defaultProcessing();
    }
    if (static_cast<port::SocketHandle>(wParam) == port::INVALID_SOCKET) {
        return 0;
    }
    const std::uint32_t code = translateSocketEvent(port::selectEvent(lParam), port::selectError(lParam));
    if (code != 0 && sink) {
        sink->OnSocketEvent(message - PLF_WM_SOCKET_BASE, code);
    }
    return 0;
}

std::uint32_t plf_GetNotifyWindowCount() {
    return g_notifyWindowCount.load();
}
