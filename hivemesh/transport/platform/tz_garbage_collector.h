#pragma once

#include "hivemesh/transport/kernel/tz_smart_ptr.h"

#include <cstdint>
#include <deque>

// Deferred release: code that must drop an object from inside one of that object's own callbacks (a
// connection closing from its own event) hands the reference over here, and a 3000 ms timer releases it a
// few seconds later, between 3 and about 7 s after the hand-over.
//
// The collector runs on the library thread: callers of DeferRelease hold the library mutex, and the
// collection runs from the timer manager's tick. It needs the timer manager (g_pTimerManager) to exist.
class tzCGarbageCollector {
public:
    // The one collector, made (and started) when there is none.
    static tzCGarbageCollector* GetInstance();

    // Destroys the one collector, releasing every entry; nothing when there is none.
    static void DestroyInstance();

    tzCGarbageCollector();
    virtual ~tzCGarbageCollector();
    tzCGarbageCollector(const tzCGarbageCollector&) = delete;
    tzCGarbageCollector& operator=(const tzCGarbageCollector&) = delete;

    // Starts the collection timer and begins with no entries.
    virtual void Init();

    // Stops the timer and releases every entry, due or not.
    virtual void Shutdown();

    // Keeps a reference to the object until a collection at least 3 s from now; the caller's holder may be
    // emptied right after. An empty holder is ignored.
    void DeferRelease(tzSmartPtr object);

private:
    struct Entry {
        tzSmartPtr object;
        std::uint32_t dueSeconds; // released once the clock's second is past this one
    };

    // The timer's callback: releases, from the head, every entry that is due.
    static void Collect(void* collector);

    tzSmartPtr m_timer;
    std::deque<Entry> m_entries; // in the order of deferral
};
