#pragma once

#include "hivemesh/transport/kernel/tz_result.h"
#include "hivemesh/transport/kernel/tz_smart_ptr.h"
#include "port/thread_timer.h"

#include <memory>

class cpCTimerManager;

// The 100 ms tick that drives every transport timer. It belongs to the thread that creates it (the
// library thread), whose message loop delivers it between its other messages through dispatch; each tick
// runs the timer manager's Tick with the library mutex held.
//
// Process-wide there is one current descriptor (the last one created), a count of live thread timers and
// the timer procedure's reference to the library mutex, set while the thread timer exists.

struct plfThreadTimer {
    port::TimerId id = 0;
    void (*callback)(void* owner) = nullptr; // ticks the owner
    void* owner = nullptr;                   // the timer manager
};

// Starts the 100 ms tick on the calling thread for `owner`, whose Tick runs under `mutex`. PLF_S_OK with
// the descriptor in `out`; PLF_E_FAIL (and `out` untouched) when the tick cannot be started.
tzResult plf_CreateThreadTimer(cpCTimerManager* owner, std::unique_ptr<plfThreadTimer>& out,
                               const tzSmartPtr& mutex);

// Stops the tick (from any thread, also after the owning thread ended) and frees the descriptor.
void plf_DestroyThreadTimer(std::unique_ptr<plfThreadTimer> timer);

// The tick's work: under the library mutex, calls the current descriptor's callback while a thread timer
// lives.
void plf_ThreadTimerProc();
