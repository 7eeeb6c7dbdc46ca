#include "hivemesh/transport/platform/cp_mutex.h"

cpCMutex::cpCMutex() : m_criticalSection(plf_CreateCriticalSection()) {}

cpCMutex::~cpCMutex() {
    plf_DeleteCriticalSection(m_criticalSection);
}

tzResult cpCMutex::SetUserData(std::uint32_t userData) {
    m_userData = userData;
    return PLF_S_OK;
}

// The critical section is the lock that the annotation names (see the header); the analysis cannot see it.
tzResult cpCMutex::Lock() NO_THREAD_SAFETY_ANALYSIS {
    m_criticalSection->lock();
    return PLF_S_OK;
}

tzResult cpCMutex::Unlock() NO_THREAD_SAFETY_ANALYSIS {
    m_criticalSection->unlock();
    return PLF_S_OK;
}

// An empty holder locks nothing: a hold that the analysis cannot tell from a real one.
cpCMutexGuard::cpCMutexGuard(const tzSmartPtr& mutex) NO_THREAD_SAFETY_ANALYSIS : m_mutex(mutex) {
    if (m_mutex) {
        m_mutex.As<cpCMutex>()->Lock();
    }
}

cpCMutexGuard::~cpCMutexGuard() NO_THREAD_SAFETY_ANALYSIS {
    if (m_mutex) {
        m_mutex.As<cpCMutex>()->Unlock();
    }
}
