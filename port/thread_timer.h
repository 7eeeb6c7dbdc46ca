#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

// Thread timers: a periodic tick without a window, delivered through the owning thread's message queue.
//
// When a timer is due, getMessage on its thread queues one WM_TIMER (window 0, wParam = timer id) behind
// the messages already waiting, and dispatchMessage runs the timer's procedure. A timer has at most one
// tick waiting: a thread that was busy for a second gets one tick, not ten, and the next one follows an
// interval after that tick was queued.

namespace port {

using TimerId = std::uintptr_t; // 0 = no timer; never handed out twice

using TimerProcedure = std::function<void(TimerId)>;

// Starts a timer on the calling thread (making its message queue when it has none). Answers 0 for an
// interval that is not positive or an empty procedure.
TimerId setThreadTimer(std::chrono::milliseconds interval, TimerProcedure procedure);

// Stops a timer from any thread, also after its thread ended. Once it returns, the procedure is not
// started again (a tick already waiting in the queue is ignored). False when the timer is not running.
bool killThreadTimer(TimerId timer);

} // namespace port
