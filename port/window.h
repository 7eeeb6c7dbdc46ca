#pragma once

#include <cstdint>
#include <functional>

// Windows as message targets.
//
// A window handle is a plain value: a number that is never handed out twice, so a handle stays safe to
// keep, compare and post to after its window is gone (the post then answers false). There are two kinds
// of window:
//  - a queue window belongs to the thread that created it; messages posted to it wait in that thread's
//    message queue (port/message_queue.h) and reach its procedure through dispatchMessage on that thread;
//  - a foreign target is a post function registered by its owner (the application hands the message to
//    its GUI toolkit, tests record it); a post calls the function at once on the posting thread.

namespace port {

using WindowHandle = std::uintptr_t; // 0 = no window

// Message numbers with a meaning of their own for the queue and the timer.
constexpr std::uint32_t WM_QUIT = 0x0012;  // ends a message loop: getMessage answers false
constexpr std::uint32_t WM_TIMER = 0x0113; // a thread timer is due; wParam = timer id
constexpr std::uint32_t WM_USER = 0x0400;  // first number of the private messages

// The procedure of a queue window: (window, message, wParam, lParam) -> result. It runs on the window's
// thread, from dispatchMessage.
using WindowProcedure =
    std::function<std::intptr_t(WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t)>;

// What a foreign target does with a post: (message, wParam, lParam).
using PostFunction = std::function<void(std::uint32_t, std::uintptr_t, std::intptr_t)>;

// Makes a queue window owned by the calling thread (making the thread's message queue when it has none).
WindowHandle createWindow(WindowProcedure procedure);

// Destroys a queue window; only its own thread may do so (false otherwise, or when it is already gone).
// Messages already queued for it are dropped.
bool destroyWindow(WindowHandle window);

// Whether the handle names a live window or target.
bool isWindow(WindowHandle window);

// Posts a message to a window from any thread. Never waits for the receiver. False when the window is 0 or
// gone, or when its thread has ended.
bool postMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// Registers a foreign target; posts to the handle call `onPost` on the posting thread, possibly from
// several threads at once.
WindowHandle registerTarget(PostFunction onPost);

// Ends a foreign target: later posts answer false, and once this returns no call of its `onPost` is
// running or will start. Must not be called from inside that target's own `onPost`.
void unregisterTarget(WindowHandle target);

} // namespace port
