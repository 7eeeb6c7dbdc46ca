/*
 * Starts TLS and the socket layer, then builds the timer manager, socket manager and garbage
 * collector, publishing each in the global the rest of the library reads.
 */
#include "hivemesh/transport/net/cvrax.h"

#include "hivemesh/transport/lib_ssl/copenssl.h"
#include "hivemesh/transport/platform/cp_qos.h"
#include "hivemesh/transport/platform/cp_timer_manager.h"
#include "hivemesh/transport/platform/plf_net.h"
#include "hivemesh/transport/platform/tz_garbage_collector.h"

CVrax::CVrax(const tzSmartPtr& mutex) {
    plf_SSL_Initialize();
    plf_Net_Initialize();
    m_timerManager = std::make_unique<cpCTimerManager>(mutex);
    g_pTimerManager = m_timerManager.get();
    m_socketManager = std::make_unique<cpCQoS>(mutex);
    g_pQoS = m_socketManager.get();
    tzCGarbageCollector::GetInstance();
}

CVrax::~CVrax() {
    tzCGarbageCollector::DestroyInstance();
    // Each global is cleared before its object is reset, so it never points at a destroyed
    // manager.
    g_pQoS = nullptr;
    m_socketManager.reset();
    g_pTimerManager = nullptr;
    m_timerManager.reset();
}
