#pragma once

#include "port/window.h"

#include <cstdint>

// Per-thread message queues.
//
// A thread that owns windows, thread timers or socket notifications has one message queue: a FIFO of
// messages and a wake-up descriptor. getMessage takes messages in the order they were posted; while the
// FIFO is empty it waits for a post, for the sockets whose notifications go to this thread's windows
// (port/async_select.h) and for the nearest of this thread's timers (port/thread_timer.h).
//
// A queue lives until its thread ends; from then on posts to it answer false and its windows, timers and
// socket registrations are gone.

namespace port {

using ThreadId = std::uint64_t; // names a thread's message queue; 0 = none, never handed out twice

struct Message {
    WindowHandle window = 0; // 0 for a thread message or a thread timer's tick
    std::uint32_t message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

// The calling thread's queue, made on first use.
ThreadId currentThreadId();

// Makes a queue for a thread that is about to be started, so that posts to it succeed from the start and
// wait there. The new thread takes it over with adoptThreadQueue before anything else.
ThreadId createThreadQueue();

// Makes a queue from createThreadQueue the calling thread's own. False when the queue is unknown, already
// taken over, or the calling thread already has a queue.
bool adoptThreadQueue(ThreadId thread);

// Closes a queue from createThreadQueue that no thread took over (the thread could not be started).
void discardThreadQueue(ThreadId thread);

// Posts a message without a window to a thread's queue, from any thread, without waiting. False when the
// thread is 0 or its queue is gone.
bool postThreadMessage(ThreadId thread, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);

// Posts WM_QUIT with the exit code in wParam to the calling thread.
void postQuitMessage(int exitCode);

// Waits for the calling thread's next message. Answers false for WM_QUIT (which is still stored in
// `message`), true for every other message.
bool getMessage(Message& message);

// Hands a message to its window's procedure and returns what it returns; a WM_TIMER without a window
// runs its thread timer's procedure. A message for a window that is gone, for another thread's window or
// for a foreign target is ignored (0).
std::intptr_t dispatchMessage(const Message& message);

} // namespace port
