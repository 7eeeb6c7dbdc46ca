#include "hivemesh/transport/platform/cp_mutex.h"

cpCMutex::cpCMutex() : m_criticalSection(plf_CreateCriticalSection()) {}

cpCMutex::~cpCMutex() {
    plf_DeleteCriticalSection(m_criticalSection);
}

tzResult cpCMutex::SetUserData(std::uint32_t userData) {
    m_userData = userData;
    return PLF_S_OK;
}

tzResult cpCMutex::Lock() {
    m_criticalSection->lock();
    return PLF_S_OK;
}

tzResult cpCMutex::Unlock() {
    m_criticalSection->unlock();
    return PLF_S_OK;
}

cpCMutexGuard::cpCMutexGuard(const tzSmartPtr& mutex) : m_mutex(mutex) {
    if (m_mutex) {
        m_mutex.As<cpCMutex>()->Lock();
    }
}

cpCMutexGuard::~cpCMutexGuard() {
    if (m_mutex) {
        m_mutex.As<cpCMutex>()->Unlock();
    }
}
