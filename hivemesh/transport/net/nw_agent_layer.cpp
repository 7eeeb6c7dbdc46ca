/*
 * Implements the agent client layer. It registers one handler for agent results, packs each report
 * into a single frame sent down through the application stack, and forwards connection events and
 * results to the listener whenever one is set.
 */
#include "hivemesh/transport/net/nw_agent_layer.h"

#include <cstddef>
#include <limits>

nwCAgentLayer::nwCAgentLayer() {
    RegisterHandlers();
}

tzResult nwCAgentLayer::QueryInterface(std::uint32_t interfaceId, void** out) {
    return QueryNetStack(interfaceId, out);
}

void nwCAgentLayer::RegisterHandlers() {
    Dispatcher().RegisterHandler(NW_GROUP_AGENT, AGENT_REPORT_RESULT, &nwCAgentLayer::OnReportResult, this);
}

tzResult nwCAgentLayer::SetListener(nwIAgentListener* listener, void* context) {
    m_listener = listener;
    m_listenerContext = context;
    return NW_S_OK;
}

void nwCAgentLayer::SendReport(const nwAgentReport* report) {
    // A report that claims records but has no array is dropped; a count of zero sends a body
    // holding only the count.
    if (report == nullptr || (report->count != 0 && report->records == nullptr)) {
        return;
    }
    // Worked in 64 bits so the multiplication cannot wrap: count 3 gives 4 + 894 = 898 bytes. Any
    // count whose body passes 4,294,967,295 is dropped.
    const std::uint64_t bodySize =
        sizeof(std::uint32_t) + std::uint64_t{sizeof(nwAgentReportRecord)} * report->count;
    if (bodySize > std::numeric_limits<std::uint32_t>::max()) {
        return;
    }
    nwFrame frame(static_cast<std::uint32_t>(bodySize));
    // When the frame could not be made, the report is dropped without a signal to the caller.
    if (!frame.Valid()) {
        return;
    }
    nwFrameWriter body(frame.Body(), frame.BodySize());
    body.U32(report->count);
    // The records are already in their wire layout (packed, little-endian).
    body.Bytes(report->records, static_cast<std::uint32_t>(bodySize - sizeof(std::uint32_t)));
    SendFrame(AGENT_REPORT, frame, NW_GROUP_AGENT);
}

bool nwCAgentLayer::OnConnected() {
    Tell(&nwIAgentListener::OnAgentConnected);
    return true;
}

void nwCAgentLayer::OnClose() {
    Tell(&nwIAgentListener::OnAgentClosed);
}

bool nwCAgentLayer::OnConnectTimeout() {
    Tell(&nwIAgentListener::OnAgentConnectTimeout);
    return true;
}

bool nwCAgentLayer::OnIdleTimeout() {
    Tell(&nwIAgentListener::OnAgentReceiveTimeout);
    return true;
}

void nwCAgentLayer::Tell(void (nwIAgentListener::*call)(void*)) {
    if (m_listener != nullptr) {
        (m_listener->*call)(m_listenerContext);
    }
}

void nwCAgentLayer::OnReportResult(const std::uint8_t* body, std::uint32_t length, void* context) {
    // RegisterHandlers passed this layer as the context, so the cast recovers it.
    auto* layer = static_cast<nwCAgentLayer*>(context);
    nwFrameReader reader(body, length);
    std::uint8_t status = 0;
    // An empty body yields no status and the result is dropped; bytes after the first are never
    // read.
    if (!reader.U8(status) || layer->m_listener == nullptr) {
        return;
    }
    layer->m_listener->OnAgentResponse(layer->m_listenerContext, status);
}
