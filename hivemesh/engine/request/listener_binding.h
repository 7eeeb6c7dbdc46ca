#pragma once

#include "port/mutex.h"

#include <memory>

// The listener of a session (or of a size checker) and the context handed back in every report, kept as
// one value behind one lock. Every session reports through one of these.
//
// Locking rule (the lock's place in the order, before or after the library mutex depending on the thread
// an object reports on: hivemesh/engine/lock_order.md):
// - Call runs the listener's operation while it holds the lock, and Set takes the same lock. So a detach
//   (Set(nullptr, nullptr)) from another thread waits for a report in progress, and once it has returned no
//   report starts any more: the old listener is not called again and its context may go.
// - The lock is plain. A listener never detaches, nor deletes, the reporting object from inside its report
//   (the thread would wait for itself): it hands the object to the reaper (CReaper), whose detach waits for
//   the report to return. The lock lives in a block that every report in progress shares, so a report that
//   a detach has just let through never touches freed memory, whatever the owner frees next.
// - CallUnlocked is for a report that no Set can meet: made by the thread that starts a session, before
//   any worker runs, while the owner does not detach the session.
template <class Listener> class CListenerBinding {
public:
    CListenerBinding() : CListenerBinding(nullptr, nullptr) {}
    CListenerBinding(Listener* listener, void* context)
        : m_shared(std::make_shared<Shared>(listener, context)) {}
    CListenerBinding(const CListenerBinding&) = delete;
    CListenerBinding& operator=(const CListenerBinding&) = delete;

    // Replaces listener and context together; (nullptr, nullptr) detaches. Waits for a report in
    // progress on another thread.
    void Set(Listener* listener, void* context) {
        port::MutexLock lock(m_shared->lock);
        m_shared->listener = listener;
        m_shared->context = context;
    }

    // Runs report(listener, context) under the lock, when a listener is set.
    template <class Report> void Call(Report&& report) const {
        const std::shared_ptr<Shared> shared = m_shared; // outlives the reporting object, see above
        port::MutexLock lock(shared->lock);
        if (shared->listener != nullptr) {
            report(*shared->listener, shared->context);
        }
    }

    // Runs report(listener, context) without the lock, when a listener is set (see above): no Set can meet
    // it, which the analysis cannot see.
    template <class Report> void CallUnlocked(Report&& report) const NO_THREAD_SAFETY_ANALYSIS {
        if (m_shared->listener != nullptr) {
            report(*m_shared->listener, m_shared->context);
        }
    }

private:
    struct Shared {
        Shared(Listener* boundListener, void* boundContext)
            : listener(boundListener), context(boundContext) {}

        port::Mutex lock;
        Listener* listener GUARDED_BY(lock);
        void* context GUARDED_BY(lock);
    };

    const std::shared_ptr<Shared> m_shared;
};
