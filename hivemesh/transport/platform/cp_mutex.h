#pragma once

#include "hivemesh/transport/kernel/tz_object.h"
#include "hivemesh/transport/kernel/tz_smart_ptr.h"
#include "hivemesh/transport/platform/plf_critical_section.h"
#include "port/thread_annotations.h"

#include <cstdint>
#include <memory>

// The library mutex as the thread-safety analysis (port/thread_annotations.h) names it. Every cpCMutex is
// the library mutex of a library start (a test makes its own in its place), reached through smart pointers
// that the analysis cannot follow: so every hold of a cpCMutex is a hold of this one name, and the fields
// that the library mutex guards say GUARDED_BY(g_libraryMutex). A name only, never defined.
class CAPABILITY("mutex") cpLibraryMutexName {};
extern cpLibraryMutexName g_libraryMutex;

// The library mutex (class id CLSID_cpCMutex): one recursive lock per library start that serialises the
// library thread's timers and socket events with the library calls made on other threads. Shared by
// reference; whoever touches transport objects holds it. Its place in the order of the locks:
// hivemesh/engine/lock_order.md.
class cpCMutex : public tzCObject<tzIUnknown> {
public:
    cpCMutex();
    ~cpCMutex() override;

    // Stores a value that nothing reads; always PLF_S_OK.
    virtual tzResult SetUserData(std::uint32_t userData);

    // Takes the lock, waiting for another thread to let go of it; the holding thread may take it again.
    virtual tzResult Lock() ACQUIRE(g_libraryMutex);

    // Gives back one Lock of the calling thread.
    virtual tzResult Unlock() RELEASE(g_libraryMutex);

private:
    std::uint32_t m_userData = 0;
    std::unique_ptr<plfCriticalSection> m_criticalSection;
};

// Holds the mutex of a holder from construction to destruction; an empty holder locks nothing. The
// guard keeps its own reference, so the mutex it unlocks is the one it locked even when the holder it
// came from is emptied meanwhile.
class SCOPED_CAPABILITY cpCMutexGuard {
public:
    explicit cpCMutexGuard(const tzSmartPtr& mutex) ACQUIRE(g_libraryMutex);
    ~cpCMutexGuard() RELEASE();
    cpCMutexGuard(const cpCMutexGuard&) = delete;
    cpCMutexGuard& operator=(const cpCMutexGuard&) = delete;

private:
    tzSmartPtr m_mutex;
};
