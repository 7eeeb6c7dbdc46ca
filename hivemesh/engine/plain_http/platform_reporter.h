#pragma once

#include "hivemesh/transport/kernel/tz_smart_ptr.h"
#include "hivemesh/transport/net/nw_agent_listener.h"
#include "hivemesh/transport/net/nw_agent_report.h"
#include "hivemesh/transport/platform/cp_mutex.h"

#include <cstdint>
#include <deque>
#include <vector>

class tzIAgentLayer;
struct LibrarySettings;

// Tells the reporting agent how many bytes each file of a plain-HTTP job received, once the job completes
// or is stopped. Reports wait in a queue; a report opens a connection to the agent (host and port from
// the library settings) when none is open, every queued report goes out as one AGENT_REPORT message once
// the connection is up, and the connection closes when an answer finds nothing left to send, or after 5
// seconds without traffic. A connect that fails or times out (5 seconds) keeps the reports queued for the
// next report's connection; reports still queued when the reporter goes are dropped.
//
// Threads and locks: Queue runs on the thread that completes a job (a request worker) or stops it (the
// application's thread); the agent's events arrive on the library thread. Every operation on the queue
// and the connection runs under the library mutex: Queue and the destructor take it, the agent layer calls
// the listener operations with it held. The agent's address is looked up before the mutex is taken, since
// resolving a host can take seconds. Nothing here waits for another thread. The order of the locks:
// hivemesh/engine/lock_order.md.
class CPlatformReporter : public nwIAgentListener {
public:
    static constexpr std::uint32_t kConnectTimeoutSeconds = 5;
    static constexpr std::uint32_t kIdleLimitSeconds = 5;

    // `libraryMutex` is the library's cpCMutex.
    explicit CPlatformReporter(const tzSmartPtr& libraryMutex);
    // Closes an open connection and drops the reports still queued; the library thread may have ended.
    virtual ~CPlatformReporter();
    CPlatformReporter(const CPlatformReporter&) = delete;
    CPlatformReporter& operator=(const CPlatformReporter&) = delete;

    // Queues a copy of the report and sends it when it can (a null report is ignored).
    void Queue(const nwAgentReport* report);

    // ---- nwIAgentListener ----

    void OnAgentConnected(void* context) REQUIRES(g_libraryMutex) override;
    void OnAgentResponse(void* context, std::uint8_t status) REQUIRES(g_libraryMutex) override;
    void OnAgentClosed(void* context) REQUIRES(g_libraryMutex) override;
    void OnAgentConnectTimeout(void* context) REQUIRES(g_libraryMutex) override;
    void OnAgentReceiveTimeout(void* context) REQUIRES(g_libraryMutex) override;

private:
    // Opens a connection to the agent at `address` unless one is open: true when it opened one.
    bool Connect(const LibrarySettings& settings, std::uint32_t address) REQUIRES(g_libraryMutex);
    // Hands every queued report to the agent layer, oldest first, once the connection is up.
    void Flush() REQUIRES(g_libraryMutex);
    void CloseConnection() REQUIRES(g_libraryMutex);
    // The agent layer of the open connection, or null.
    tzIAgentLayer* AgentLayer() const REQUIRES(g_libraryMutex);

    tzSmartPtr m_libraryMutex;
    tzSmartPtr
        m_connection GUARDED_BY(g_libraryMutex); // the agent connection (a tzIQoSContext); empty when none
    bool m_connected GUARDED_BY(g_libraryMutex) = false;
    // Reports not yet handed over, oldest first.
    std::deque<std::vector<nwAgentReportRecord>> m_queue GUARDED_BY(g_libraryMutex);
};
