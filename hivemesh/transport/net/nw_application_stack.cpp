/*
 * Turns the connection's calls into a layer's own notifications and runs the frame dispatcher over
 * received bytes. It also hands outgoing bytes and control calls to the connection below, and each
 * forwarder does nothing while no connection is set.
 */
#include "hivemesh/transport/net/nw_application_stack.h"

#include "hivemesh/transport/kernel/tz_class_ids.h"

void nwCApplicationStack::Send(const nwPacket*) {}

// The second argument is ignored; unknown events answer true, like the default notification
// handlers.
bool nwCApplicationStack::OnEvent(std::uint32_t event, std::uint32_t) {
    switch (event) {
    case QOSCTX_CONNECT_TIMEOUT:
        return OnConnectTimeout();
    case QOSCTX_WRITABLE:
        return OnWritable();
    case QOSCTX_IDLE_TIMEOUT:
        return OnIdleTimeout();
    case QOSCTX_SCHEDULE:
        return OnSchedule();
    default:
        return true;
    }
}

std::int32_t nwCApplicationStack::OnReceive(const std::uint8_t* data, std::uint32_t length) {
    return m_dispatcher.ParseStream(data, length);
}

// The stop comes before OnClose, so a frame loop in this call chain handles no further frame once
// the layer has closed.
void nwCApplicationStack::OnShutdown() {
    m_dispatcher.Stop();
    OnClose();
}

tzResult nwCApplicationStack::GetReceiveRate(std::uint32_t* bytesPerSecond) {
    return m_context != nullptr ? m_context->GetReceiveRate(bytesPerSecond) : PLF_E_FAIL;
}

tzResult nwCApplicationStack::GetSendRate(std::uint32_t* bytesPerSecond) {
    return m_context != nullptr ? m_context->GetSendRate(bytesPerSecond) : PLF_E_FAIL;
}

void nwCApplicationStack::Close() {
    if (m_context != nullptr) {
        m_context->Close();
    }
}

void nwCApplicationStack::SetFlags(std::uint32_t flags) {
    if (m_context != nullptr) {
        m_context->SetFlags(flags);
    }
}

void nwCApplicationStack::AddFlags(std::uint32_t flags) {
    if (m_context != nullptr) {
        m_context->AddFlags(flags);
    }
}

void nwCApplicationStack::RemoveFlags(std::uint32_t flags) {
    if (m_context != nullptr) {
        m_context->RemoveFlags(flags);
    }
}

void nwCApplicationStack::Connect(const cpAddress* peer) {
    if (m_context != nullptr && peer != nullptr) {
        m_context->Connect(*peer);
    }
}

void nwCApplicationStack::NotifyConnectedUp() {
    if (m_context != nullptr) {
        m_context->NotifyLayers(this);
    }
}

std::int32_t nwCApplicationStack::PassUp(const std::uint8_t* data, std::uint32_t length) {
    // Without a connection nothing is taken, so the caller sees 0 bytes consumed.
    return m_context != nullptr ? m_context->ReceiveFromLayer(this, data, length) : 0;
}

void nwCApplicationStack::SendDown(const nwPacket* packet) {
    if (m_context != nullptr) {
        m_context->LayerSend(this, packet);
    }
}

tzResult nwCApplicationStack::SendFrame(std::uint16_t msgId, nwFrame& frame, std::uint16_t group) {
    if (!frame.Valid()) {
        return NW_E_FAIL;
    }
    // The header goes into the frame's own buffer at send time, so the caller fills only the body.
    frame.WriteFrameHeader(group, msgId);
    SendBytes(frame.Bytes(), frame.Size());
    return NW_S_OK;
}

void nwCApplicationStack::SendBytes(const std::uint8_t* data, std::uint32_t length) {
    // The packet only points at the caller's bytes and lives in this call, so SendDown must be
    // done with it before this returns.
    const nwPacket packet{data, length};
    SendDown(&packet);
}

bool nwCApplicationStack::ConnectTo(const cpAddress* peer) {
    if (peer == nullptr) {
        return false;
    }
    Connect(peer);
    return true;
}

tzResult nwCApplicationStack::QueryNetStack(std::uint32_t interfaceId, void** out) {
    // A null out pointer also fails, and nothing is written.
    if (interfaceId != IID_nwIQoSNetStack || out == nullptr) {
        return NW_E_FAIL;
    }
    *out = static_cast<nwIQoSNetStack*>(this);
    return NW_S_OK;
}
