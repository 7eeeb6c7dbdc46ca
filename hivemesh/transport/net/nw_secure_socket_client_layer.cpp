/*
 * Runs TLS over a connection's byte stream. OnConnected creates the glue connection and starts the
 * handshake, and Receive feeds incoming bytes to the handshake or to the record layer. The glue's
 * three callbacks send ciphertext down, flush queued sends when the handshake completes, and pass
 * plaintext up. Glue calls are wrapped in a GlueCall, and OnClose and EndGlueCall share
 * m_glueDepth and m_closeRequested so that the connection is destroyed only once no wrapped call
 * is running.
 */
#include "hivemesh/transport/net/nw_secure_socket_client_layer.h"

#include "hivemesh/transport/platform/plf_net.h"
#include "hivemesh/transport/platform/ut_log.h"

#include <algorithm>

nwCSecureSocketClientLayer::nwCSecureSocketClientLayer() {
    RegisterHandlers();
}

tzResult nwCSecureSocketClientLayer::QueryInterface(std::uint32_t interfaceId, void** out) {
    return QueryNetStack(interfaceId, out);
}

void nwCSecureSocketClientLayer::RegisterHandlers() {
    Dispatcher().RegisterRawHandler(&nwCSecureSocketClientLayer::OnReceiveHandler, this);
}

bool nwCSecureSocketClientLayer::OnConnected() {
    const cpAddress* peer = nullptr;
    const char* hostName = nullptr;
    if (Context() != nullptr) {
        Context()->GetPeerAddress(&peer);
        Context()->GetHostName(&hostName);
    }
    // A missing context or peer gives a default-constructed address, so the glue and the log line
    // below still get a value.
    const cpAddress address = peer != nullptr ? *peer : cpAddress{};
    const plfSSLCallbacks callbacks{this, &nwCSecureSocketClientLayer::SendDownCallback,
                                    &nwCSecureSocketClientLayer::HandshakeCompleteCallback,
                                    &nwCSecureSocketClientLayer::PlaintextUpCallback};
    plfSSLConnection* made = nullptr;
    if (tzSucceeded(plf_SSL_Create(&made, &callbacks, &address, hostName))) {
        m_connection.reset(made);
    }
    bool started = false;
    {
        const GlueCall call(*this);
        started = tzSucceeded(plf_SSL_OnConnect(m_connection.get()));
        if (!started) {
            ut_LogPrintf("[SDK,ERROR]nwCSecureSocketClientLayer::OnConnected(Host:%s, IP=%s, Port=%d) - "
                         "plf_SSL_OnConnect() "
                         "failed.",
                         hostName != nullptr ? hostName : "", plf_Net_DottedAddress(address.ip).c_str(),
                         address.port);
        }
    }
    // Close runs after the GlueCall block has ended, so the glue depth is already back down when
    // it does.
    if (!started) {
        Close();
    }
    return started;
}

void nwCSecureSocketClientLayer::Send(const nwPacket* packet) {
    if (packet == nullptr || packet->data == nullptr || packet->length == 0) {
        return;
    }
    if (!m_handshakeComplete) {
        // The bytes are copied into the queue because the packet itself is not kept.
        m_pending.emplace_back(packet->data, packet->data + packet->length);
        return;
    }
    const GlueCall call(*this);
    plf_SSL_Send(m_connection.get(), packet->data, packet->length);
}

bool nwCSecureSocketClientLayer::OnWritable() {
    // Returning true lets the event go on when this layer has nothing of its own to write.
    if (!m_handshakeComplete || m_pending.empty()) {
        return true;
    }
    WriteOldestPending();
    return false;
}

void nwCSecureSocketClientLayer::OnClose() {
    // Inside a glue call the connection may still be in use further up the stack, so destroying it
    // is left to EndGlueCall.
    if (m_glueDepth > 0) {
        m_closeRequested = true;
        return;
    }
    m_connection.reset();
}

void nwCSecureSocketClientLayer::EndGlueCall() {
    // Only the end of the outermost GlueCall carries out a deferred close; with nested calls the
    // depth goes, e.g., from 2 to 1 and nothing happens yet.
    if (--m_glueDepth == 0 && m_closeRequested) {
        m_closeRequested = false;
        m_connection.reset();
    }
}

std::uint32_t nwCSecureSocketClientLayer::Status() const {
    std::uint32_t status = PLF_SSL_STATUS_NONE;
    plf_SSL_GetStatus(m_connection.get(), &status);
    return status;
}

std::int32_t nwCSecureSocketClientLayer::OnReceiveHandler(const std::uint8_t* data, std::uint32_t length,
                                                          void* layer) {
    return static_cast<nwCSecureSocketClientLayer*>(layer)->Receive(data, length);
}

std::int32_t nwCSecureSocketClientLayer::Receive(const std::uint8_t* data, std::uint32_t length) {
    if (!m_connection) {
        return -1;
    }
    const cpAddress* peer = nullptr;
    if (Context() != nullptr) {
        Context()->GetPeerAddress(&peer);
    }
    const cpAddress address = peer != nullptr ? *peer : cpAddress{};
    std::uint32_t consumed = 0;
    bool failed = false;
    {
        const GlueCall call(*this);
        // Read once before the call, because the handshake-complete callback may set
        // m_handshakeComplete during it, and the log must name the function that actually ran.
        const bool inHandshake = !m_handshakeComplete;
        failed =
            tzFailed(inHandshake ? plf_SSL_OnReceiveHandShake(m_connection.get(), data, length, &consumed)
                                 : plf_SSL_OnReceiveData(m_connection.get(), data, length, &consumed));
        if (failed) {
            ut_LogPrintf("[SDK,ERROR]nwCSecureSocketClientLayer::OnReceiveHandler(IP=%s, Port=%d) - %s() "
                         "failed(TLS_STATUS=%d).",
                         plf_Net_DottedAddress(address.ip).c_str(), address.port,
                         inHandshake ? "plf_SSL_OnReceiveHandShake" : "plf_SSL_OnReceiveData",
                         static_cast<int>(Status()));
        }
    }
    if (failed) {
        Close();
        return 0;
    }
    return static_cast<std::int32_t>(consumed);
}

void nwCSecureSocketClientLayer::SendDownCallback(const std::uint8_t* data, std::uint32_t length,
                                                  void* layer) {
    static_cast<nwCSecureSocketClientLayer*>(layer)->SendBytes(data, length);
}

void nwCSecureSocketClientLayer::HandshakeCompleteCallback(void* context) {
    auto* layer = static_cast<nwCSecureSocketClientLayer*>(context);
    layer->m_handshakeComplete = true;
    // The loop stops once a close has been requested from inside one of the sends, so nothing more
    // is written toward a connection that is about to go.
    while (!layer->m_pending.empty() && !layer->m_closeRequested) {
        layer->WriteOldestPending();
    }
}

void nwCSecureSocketClientLayer::PlaintextUpCallback(const std::uint8_t* data, std::uint32_t length,
                                                     void* context) {
    auto* layer = static_cast<nwCSecureSocketClientLayer*>(context);
    // The new bytes go behind those held back, and the whole run is offered; what is not consumed stays.
    std::vector<std::uint8_t>& held = layer->m_held;
    held.insert(held.end(), data, data + length);
    const std::int32_t consumed = layer->PassUp(held.data(), static_cast<std::uint32_t>(held.size()));
    if (consumed < 0) {
        // The held bytes are dropped on refusal, so nothing from before it is offered again.
        held.clear();
        layer->Close();
        return;
    }
    // min guards against a count larger than what was offered; e.g. 3 held bytes plus 5 new ones
    // with 6 consumed leaves the last 2.
    held.erase(held.begin(),
               held.begin() + std::min<std::size_t>(static_cast<std::size_t>(consumed), held.size()));
}

void nwCSecureSocketClientLayer::WriteOldestPending() {
    // The entry is moved out and popped before the send, so a send made while this one runs works
    // on a queue that no longer holds it.
    const std::vector<std::uint8_t> oldest = std::move(m_pending.front());
    m_pending.pop_front();
    const GlueCall call(*this);
    plf_SSL_Send(m_connection.get(), oldest.data(), static_cast<std::uint32_t>(oldest.size()));
}
