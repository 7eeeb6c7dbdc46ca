#pragma once

#include "port/clock.h"
#include "port/message_queue.h"
#include "port/thread_queue.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

// What the message loop and the end of a thread ask of the windows, the thread timers and the socket
// notifications. Internal to port/.

namespace port {

// Windows (window.cpp).
// The procedure of a queue window owned by `owner`; null when there is none.
std::shared_ptr<const WindowProcedure> queueWindowProcedure(WindowHandle window, ThreadId owner);
// The thread that owns a queue window; 0 for a foreign target or a window that is gone.
ThreadId queueWindowOwner(WindowHandle window);
void forgetWindowsOf(ThreadId owner);

// Thread timers (thread_timer.cpp).
// Queues a WM_TIMER for every timer of the queue's thread that is due and has none waiting.
void queueDueTimers(ThreadQueue& queue, MonotonicClock::time_point now);
// The earliest due time of the thread's timers that have no tick waiting.
std::optional<MonotonicClock::time_point> nextTimerDeadline(ThreadId owner);
// A timer's tick was taken from the queue: the timer may queue its next one.
void timerTickTaken(std::uintptr_t timerId);
// Runs the procedure of the timer; false when the timer is gone.
bool runThreadTimer(std::uintptr_t timerId);
void forgetTimersOf(ThreadId owner);

// Socket notifications (async_select.cpp).
// Waits at most `timeout` (forever when empty) for the queue's wake descriptor and the sockets whose
// notifications go to the queue's thread, and posts the notifications that are due.
void waitForSocketsOrWake(ThreadQueue& queue, std::optional<std::chrono::milliseconds> timeout);
void forgetSocketRegistrationsOf(ThreadId owner);

} // namespace port
