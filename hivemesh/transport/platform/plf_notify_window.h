#pragma once

#include "hivemesh/transport/kernel/tz_result.h"
#include "hivemesh/transport/kernel/tz_smart_ptr.h"
#include "port/window.h"

#include <atomic>
#include <cstdint>
#include <memory>

struct plfSocket;

// The hidden window that receives the socket notifications of the transport. It is a queue window of the
// thread that creates it (the library thread), whose message loop must dispatch messages. Its procedure
// holds the library mutex while it works and hands every notification to a sink (the socket manager).

// Posted when the window's owner shuts down; the window then goes away.
inline constexpr std::uint32_t PLF_WM_SHUTDOWN = port::WM_USER + 8;
// A connection context has a deferred event queued: wParam = slot, lParam = the plfSocket.
inline constexpr std::uint32_t PLF_WM_DEFERRED = port::WM_USER + 9;
// Socket notifications: message PLF_WM_SOCKET_BASE + slot, wParam = the socket, lParam = event and error.
inline constexpr std::uint32_t PLF_WM_SOCKET_BASE = port::WM_USER + 10;
inline constexpr std::uint32_t PLF_SOCKET_SLOTS = 64;

// Event codes handed to the sink.
inline constexpr std::uint32_t PLF_EVENT_READ = 2;
inline constexpr std::uint32_t PLF_EVENT_WRITE = 3;
inline constexpr std::uint32_t PLF_EVENT_CONNECTED = 4;
inline constexpr std::uint32_t PLF_EVENT_ACCEPT = 6;
inline constexpr std::uint32_t PLF_EVENT_CLOSED = 7;
inline constexpr std::uint32_t PLF_EVENT_REFUSED = 8;
inline constexpr std::uint32_t PLF_EVENT_UNREACHABLE = 9;

// The receiver of the window's notifications; called on the window's thread with the library mutex held.
class plfINotifySink {
public:
    virtual void OnSocketEvent(std::uint32_t slot, std::uint32_t code) = 0;
    virtual void OnDeferredEvent(std::uint32_t slot, plfSocket* record) = 0;

protected:
    ~plfINotifySink() = default;
};

// The window descriptor.
struct plfNotifyWindow {
    port::WindowHandle hWnd = 0;
    // The sink the window's procedure reaches; emptied when the descriptor is destroyed, so a message
    // still queued never reaches a sink that is gone.
    std::shared_ptr<std::atomic<plfINotifySink*>> sink;
};

// Creates the window on the calling thread. `mutex` holds the library mutex (a cpCMutex) or nothing; the
// procedure locks it. PLF_E_FAIL (and no descriptor) when the window cannot be made.
tzResult plf_CreateNotifyWindow(plfNotifyWindow** out, const tzSmartPtr& mutex, plfINotifySink* sink);

// Ends the window: it stops delivering notifications at once, is told PLF_WM_SHUTDOWN (on which it
// destroys itself on its own thread) and the descriptor is freed. A null descriptor is ignored.
void plf_DestroyNotifyWindow(plfNotifyWindow* window);

// The window procedure. `sink` is the sink of the window the message came to (null once it was destroyed).
std::intptr_t plf_NotifyWindowProc(plfINotifySink* sink, port::WindowHandle hWnd, std::uint32_t message,
                                   std::uintptr_t wParam, std::intptr_t lParam);

// The number of live notify windows.
std::uint32_t plf_GetNotifyWindowCount();
