/*
 * Runs the calling thread's message loop over its ThreadQueue. getMessage queues the timers that
 * are due, takes the oldest message, and otherwise sleeps in the socket wait until a post, a
 * socket event or the nearest timer deadline. dispatchMessage then routes each message to its
 * window's procedure or to its thread timer. postThreadMessage reaches any thread's queue that can
 * still be found by its id.
 */
#include "port/message_queue.h"

#include "port/queue_hooks.h"

namespace port {

namespace {

// How long the wait may last: until the nearest timer, or without a limit when no timer runs. Rounded up
// so that the wait never ends just before the deadline and spins.
std::optional<std::chrono::milliseconds> waitLimit(ThreadId thread) {
    const std::optional<MonotonicClock::time_point> deadline = nextTimerDeadline(thread);
    if (!deadline) {
        return std::nullopt;
    }
    // For example, 2.3 ms left gives 3 ms; a deadline already past gives 0, so the wait returns at
    // once and the next pass queues the timer.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - monotonicNow());
    return std::max(left, std::chrono::milliseconds{0});
}

} // namespace

ThreadId currentThreadId() {
    return currentThreadQueue().id();
}

bool postThreadMessage(ThreadId thread, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
    const std::shared_ptr<ThreadQueue> queue = findThreadQueue(thread);
    if (!queue) {
        return false;
    }
    queue->post(Message{0, message, wParam, lParam});
    return true;
}

void postQuitMessage(int exitCode) {
    currentThreadQueue().post(Message{0, WM_QUIT, static_cast<std::uintptr_t>(exitCode), 0});
}

bool getMessage(Message& message) {
    ThreadQueue& queue = currentThreadQueue();
    for (;;) {
        // Timers are queued before each take, so a due tick joins the FIFO behind the messages
        // already posted.
        queueDueTimers(queue, monotonicNow());
        if (queue.take(message)) {
            // Reporting the taken tick lets that timer queue its next one; until then
            // queueDueTimers queues none for it.
            if (message.window == 0 && message.message == WM_TIMER) {
                timerTickTaken(message.wParam);
            }
            return message.message != WM_QUIT;
        }
        waitForSocketsOrWake(queue, waitLimit(queue.id()));
    }
}

std::intptr_t dispatchMessage(const Message& message) {
    if (message.window == 0) {
        if (message.message == WM_TIMER) {
            runThreadTimer(message.wParam);
        }
        return 0;
    }
    // The owner passed is the calling thread, so another thread's window yields no procedure and
    // its message ends with 0.
    const std::shared_ptr<const WindowProcedure> procedure =
        queueWindowProcedure(message.window, currentThreadIdIfAny());
    if (!procedure) {
        return 0;
    }
    return (*procedure)(message.window, message.message, message.wParam, message.lParam);
}

} // namespace port
