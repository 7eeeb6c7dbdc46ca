#pragma once

#include "hivemesh/transport/kernel/tz_smart_ptr.h"

#include <memory>

class cpCTimerManager;
class cpCQoS;

// The root of the network module, one per library start, made on the library thread with the library
// mutex held. Its construction starts TLS and the socket layer and makes the timer manager (with the 100 ms
// thread timer), the socket manager (with its hidden window) and the garbage collector; each is published
// in its global (g_pTimerManager, g_pQoS, the collector's instance). Its destruction takes them down in
// reverse order and clears the globals. TLS and the socket layer are cleaned up by the library thread
// itself when its message loop ends.
class CVrax {
public:
    explicit CVrax(const tzSmartPtr& mutex);
    virtual ~CVrax();
    CVrax(const CVrax&) = delete;
    CVrax& operator=(const CVrax&) = delete;

private:
    std::unique_ptr<cpCTimerManager> m_timerManager;
    std::unique_ptr<cpCQoS> m_socketManager;
};
