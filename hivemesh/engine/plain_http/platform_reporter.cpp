#include "hivemesh/engine/plain_http/platform_reporter.h"

#include "hivemesh/engine/library_settings.h"
#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/net/nw_agent_layer.h"
#include "hivemesh/transport/platform/cp_address_cache.h"
#include "hivemesh/transport/platform/cp_mutex.h"
#include "hivemesh/transport/platform/cp_qos_context_action.h"
#include "hivemesh/transport/platform/tz_garbage_collector.h"
#include "hivemesh/transport/platform/tz_qos_context.h"

CPlatformReporter::CPlatformReporter(const tzSmartPtr& libraryMutex) : m_libraryMutex(libraryMutex) {}

CPlatformReporter::~CPlatformReporter() {
    const cpCMutexGuard lock(m_libraryMutex);
    if (m_connection) {
        // Detached first: the close must not call back into a reporter that is going.
        if (tzIAgentLayer* layer = AgentLayer()) {
            layer->SetListener(nullptr, nullptr);
        }
        m_connection.As<tzIQoSContext>()->Close();
        m_connection = nullptr;
    }
    m_queue.clear();
}

void CPlatformReporter::Queue(const nwAgentReport* report) {
    if (report == nullptr) {
        return;
    }
    const LibrarySettings settings = GetLibrarySettings();
    std::uint32_t address = 0;
    const bool known =
        cpCAddressCache::Instance().GetAddress(settings.agentHost.c_str(), settings.agentPort, &address);

    const cpCMutexGuard lock(m_libraryMutex);
    m_queue.emplace_back(report->records, report->records + report->count);
    // Without the agent's address and without an open connection the report waits for a later one.
    if (!known || !Connect(settings, address)) {
        Flush();
    }
}

bool CPlatformReporter::Connect(const LibrarySettings& settings, std::uint32_t address) {
    if (m_connection) {
        return false;
    }
    tzSmartPtr connection;
    if (!connection.CreateInstance(CLSID_cpCQoSContext)) {
        return false;
    }
    tzIQoSContext* context = connection.As<tzIQoSContext>();
    if (tzFailed(context->Create(QOS_KIND_HIGH, QOSCTX_CONNECT_TIMEOUT | QOSCTX_IDLE_TIMEOUT, nullptr))) {
        return false;
    }
    if (tzFailed(context->PushLayer(CLSID_nwCAgentLayer, 0))) {
        context->Close();
        return false;
    }
    context->SetOption(QOSOPT_CONNECT_TIMEOUT, &kConnectTimeoutSeconds);
    context->SetOption(QOSOPT_IDLE_LIMIT, &kIdleLimitSeconds);
    // With the host name the connection marks the agent's address failed after a failed connect or an
    // idle agent, so that a host with several addresses is tried at the next one.
    context->SetHostName(settings.agentHost.c_str());
    static_cast<tzIAgentLayer*>(context->GetTopLayer())->SetListener(this, nullptr);
    // Set before the connect: a connect that completes at once flushes through it.
    m_connection = connection;
    m_connected = false;
    context->Connect(cpAddress{address, settings.agentPort});
    return true;
}

void CPlatformReporter::Flush() {
    // Reports handed over before the connection is up would be lost with a connect that times out: they
    // wait here for OnAgentConnected.
    tzIAgentLayer* layer = AgentLayer();
    if (layer == nullptr || !m_connected) {
        return;
    }
    while (!m_queue.empty()) {
        const std::vector<nwAgentReportRecord> records = std::move(m_queue.front());
        m_queue.pop_front();
        const nwAgentReport report{static_cast<std::uint32_t>(records.size()), records.data()};
        layer->SendReport(&report);
    }
}

void CPlatformReporter::CloseConnection() {
    if (m_connection) {
        m_connection.As<tzIQoSContext>()->Close();
    }
}

tzIAgentLayer* CPlatformReporter::AgentLayer() const {
    return m_connection ? static_cast<tzIAgentLayer*>(m_connection.As<tzIQoSContext>()->GetTopLayer())
                        : nullptr;
}

void CPlatformReporter::OnAgentConnected(void*) {
    m_connected = true;
    Flush();
}

void CPlatformReporter::OnAgentResponse(void*, std::uint8_t) {
    // The status is not examined, and nothing is sent again.
    if (m_queue.empty()) {
        CloseConnection();
    }
}

void CPlatformReporter::OnAgentClosed(void*) {
    if (!m_connection) {
        return;
    }
    if (tzIAgentLayer* layer = AgentLayer()) {
        layer->SetListener(nullptr, nullptr);
    }
    // This runs inside the connection's own close: it is released later, from the garbage collector.
    tzCGarbageCollector::GetInstance()->DeferRelease(m_connection);
    m_connection = nullptr;
    m_connected = false;
}

void CPlatformReporter::OnAgentConnectTimeout(void*) {
    CloseConnection();
}

void CPlatformReporter::OnAgentReceiveTimeout(void*) {
    CloseConnection();
}
