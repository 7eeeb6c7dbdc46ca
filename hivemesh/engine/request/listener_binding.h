#pragma once

#include <memory>
#include <mutex>

// The listener of a session (or of a size checker) and the context handed back in every report, kept as
// one value behind one lock. Every session reports through one of these.
//
// Locking rule:
// - Call runs the listener's operation while it holds the lock, and Set takes the same lock. So a detach
//   (Set(nullptr, nullptr)) from another thread waits for a report in progress, and once it has returned no
//   report starts any more: the old listener is not called again and its context may go.
// - The lock is recursive: a listener may detach, or delete the reporting object, from inside a report on
//   the same thread. It lives in a block that every report in progress shares, so a report still ends
//   cleanly when its object was deleted inside the call.
// - The lock comes first: while a report holds it, the listener takes the library mutex, the plain-HTTP
//   downloader's slot and slot-list locks, a checker's lock, or another binding's lock (when it detaches
//   or deletes another session). So a thread that holds one of those does not take this lock where a
//   worker could be reporting through it: detaches are made without them, objects made under them get
//   their listener from their constructor (which takes no lock), and a session's own reports while it
//   starts go through CallUnlocked. It is taken under the library mutex only where no inversion can
//   follow: the size checker's report when no size was missing (it has no worker), and the data
//   download's tick and listener change (its listener takes no lock; it only posts events).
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
        std::lock_guard lock(m_shared->lock);
        m_shared->listener = listener;
        m_shared->context = context;
    }

    // Runs report(listener, context) under the lock, when a listener is set.
    template <class Report> void Call(Report&& report) const {
        const std::shared_ptr<Shared> shared = m_shared; // outlives the reporting object, see above
        std::lock_guard lock(shared->lock);
        if (shared->listener != nullptr) {
            report(*shared->listener, shared->context);
        }
    }

    // Runs report(listener, context) without the lock, when a listener is set (see above).
    template <class Report> void CallUnlocked(Report&& report) const {
        if (m_shared->listener != nullptr) {
            report(*m_shared->listener, m_shared->context);
        }
    }

private:
    struct Shared {
        Shared(Listener* boundListener, void* boundContext)
            : listener(boundListener), context(boundContext) {}

        std::recursive_mutex lock;
        Listener* listener;
        void* context;
    };

    const std::shared_ptr<Shared> m_shared;
};
