/*
 * Carries one connection from creation to close. Create attaches it to the socket manager, and
 * Connect starts the connection, whose end comes back through OnConnect or OnConnectFailed. Bytes
 * pass through a stack of layers, and a bandwidth action works on the send and receive buffers.
 * Errors and timeouts are queued in m_events and woken through the socket's deferred notification,
 * so OnDeferredEvent handles them later on the library thread. Events that end the connection
 * reach InternalClose there. Steps that may drop the last reference take one first through Self().
 */
#include "hivemesh/transport/platform/cp_qos_context.h"

#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/platform/cp_address_cache.h"
#include "hivemesh/transport/platform/cp_mutex.h"
#include "hivemesh/transport/platform/cp_qos.h"
#include "hivemesh/transport/platform/cp_timer.h"
#include "hivemesh/transport/platform/plf_net.h"
#include "hivemesh/transport/platform/ut_log.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace {

// The low 20 bits name one failure whatever family reported it (131077 for a refusal).
constexpr tzResult kFailureBits = 0xFFFFF;

} // namespace

cpCQoSContext::~cpCQoSContext() {
    // The connect timer's callback holds a raw pointer to this connection, so it is stopped here.
    StopConnectTimer();
}

tzSmartPtr cpCQoSContext::Self() {
    // Callers keep this holder for the length of a step, as OnSocketEvent does, so the connection
    // outlives releases made inside that step.
    return tzSmartPtr(static_cast<tzIQoSContext*>(this));
}

tzResult cpCQoSContext::QueryInterface(std::uint32_t interfaceId, void** out) {
    const std::optional<cpQoSLayerStack::Layer> top = m_layers.TopLayer();
    // The connection answers no interface of its own: every query goes to the top layer, and with
    // no layer it fails.
    return top ? top->stack->QueryInterface(interfaceId, out) : TZ_E_NOINTERFACE;
}

// ---- Creation and settings ----

tzResult cpCQoSContext::Create(std::uint32_t kind, std::uint32_t flags, plfSocket* accepted) {
    // Create works only once from NEW, and only while a socket manager exists.
    if (m_state != QOSCTX_STATE_NEW || g_pQoS == nullptr) {
        return PLF_E_FAIL;
    }
    // Once attached, the library thread can reach the connection: it must see a whole one.
    const cpCMutexGuard lock(g_pQoS->m_spMutex);
    m_state = QOSCTX_STATE_CREATING;
    m_flags = flags;
    plfSocket* record = g_pQoS->Attach(this, accepted);
    if (record == nullptr) {
        // After a refusal the state goes back to NEW, so Create may be tried again.
        m_state = QOSCTX_STATE_NEW;
        return PLF_E_FAIL;
    }
    m_socket = record;
    // An accepted socket is already connected; a new one waits in CREATED for Connect.
    m_state = accepted != nullptr ? QOSCTX_STATE_CONNECTED : QOSCTX_STATE_CREATED;
    SetKind(kind);
    return PLF_S_OK;
}

tzResult cpCQoSContext::SetLimit(std::uint32_t direction, const std::uint32_t* bytesPerSecond) {
    if (!m_action || bytesPerSecond == nullptr) {
        return PLF_E_FAIL;
    }
    m_action->SetLimit(direction, bytesPerSecond);
    return PLF_S_OK;
}

tzResult cpCQoSContext::SetKind(std::uint32_t kind) {
    // The same kind keeps the existing action and its limits. Any other kind replaces the action,
    // and the new one is wired to the buffers and to the socket as it stands now, which is null
    // before Create.
    if (m_action && m_action->GetKind() == kind) {
        return PLF_S_OK;
    }
    m_action = cpCQoSContextAction::Create(kind);
    if (!m_action) {
        return PLF_E_FAIL;
    }
    m_action->SetConnection(&m_send, &m_receive, m_socket);
    return PLF_S_OK;
}

tzResult cpCQoSContext::SetFlags(std::uint32_t flags) {
    m_flags = flags;
    return PLF_S_OK;
}

tzResult cpCQoSContext::AddFlags(std::uint32_t flags) {
    m_flags |= flags;
    return PLF_S_OK;
}

tzResult cpCQoSContext::RemoveFlags(std::uint32_t flags) {
    m_flags &= ~flags;
    return PLF_S_OK;
}

tzResult cpCQoSContext::SetOption(std::uint32_t id, const std::uint32_t* values) {
    if (values == nullptr) {
        return PLF_E_FAIL;
    }
    switch (id) {
    case QOSOPT_CONNECT_TIMEOUT:
        // Only values[0] is read. The timeout takes effect at the next StartConnectTimer.
        m_connectTimeoutSeconds = values[0];
        return PLF_S_OK;
    case QOSOPT_IDLE_LIMIT:
        m_idleLimitSeconds = values[0];
        return PLF_S_OK;
    case QOSOPT_SCHEDULE:
        return PLF_S_OK; // accepted for the layers' sake; the connection itself has no use for it
    default:
        return PLF_E_FAIL;
    }
}

tzResult cpCQoSContext::GetState(std::uint32_t* state) {
    if (state == nullptr) {
        return PLF_E_FAIL;
    }
    *state = m_state;
    return PLF_S_OK;
}

tzResult cpCQoSContext::SetPeerAddress(const cpAddress& peer) {
    m_peer = peer;
    return PLF_S_OK;
}

tzResult cpCQoSContext::GetPeerAddress(const cpAddress** peer) {
    if (peer == nullptr) {
        return PLF_E_FAIL;
    }
    *peer = &m_peer;
    return PLF_S_OK;
}

tzResult cpCQoSContext::GetLocalAddress(cpAddress* local) {
    port::Ipv4Endpoint bound;
    // Fails before Create and after close, since m_socket is null then.
    if (local == nullptr || m_socket == nullptr || port::socketLocalName(m_socket->hSocket, bound) != 0) {
        return PLF_E_FAIL;
    }
    *local = cpAddress{bound.address, bound.port};
    return PLF_S_OK;
}

tzResult cpCQoSContext::GetHostName(const char** hostName) {
    if (hostName == nullptr) {
        return PLF_E_FAIL;
    }
    *hostName = m_hostName;
    return PLF_S_OK;
}

tzResult cpCQoSContext::SetHostName(const char* hostName) {
    // The field holds 255 characters: a longer name is refused, never cut or copied past it.
    if (hostName == nullptr || strnlen(hostName, kHostNameSize) >= kHostNameSize) {
        return PLF_E_FAIL;
    }
    std::strcpy(m_hostName, hostName);
    return PLF_S_OK;
}

tzResult cpCQoSContext::MarkAddressGood() {
    // A connection that has no host name, or whose peer is not set, is not recorded in the address
    // cache.
    if (m_hostName[0] == '\0' || m_peer.ip == 0 || m_peer.port == 0) {
        return PLF_E_FAIL;
    }
    cpCAddressCache::Instance().MarkGood(m_hostName, m_peer.port, m_peer.ip);
    return PLF_S_OK;
}

tzResult cpCQoSContext::MarkAddressFailed() {
    if (m_hostName[0] == '\0' || m_peer.ip == 0 || m_peer.port == 0) {
        return PLF_E_FAIL;
    }
    cpCAddressCache::Instance().MarkFailed(m_hostName, m_peer.port, m_peer.ip);
    return PLF_S_OK;
}

tzResult cpCQoSContext::GetReceiveRate(std::uint32_t* bytesPerSecond) {
    // A rate is given only while the matching measure flag is set.
    if (!HasFlag(QOSCTX_MEASURE_RECEIVE) || bytesPerSecond == nullptr) {
        return PLF_E_FAIL;
    }
    *bytesPerSecond = m_receiveMeter.TakeRate();
    return PLF_S_OK;
}

tzResult cpCQoSContext::GetSendRate(std::uint32_t* bytesPerSecond) {
    if (!HasFlag(QOSCTX_MEASURE_SEND) || bytesPerSecond == nullptr) {
        return PLF_E_FAIL;
    }
    *bytesPerSecond = m_sendMeter.TakeRate();
    return PLF_S_OK;
}

// ---- Layers ----

tzResult cpCQoSContext::PushLayer(std::uint32_t classId, std::uint32_t atBottom) {
    return m_layers.Push(classId, atBottom != 0, this);
}

tzResult cpCQoSContext::FindLayer(std::uint32_t classId, tzIUnknown** layer) {
    tzIUnknown* found = m_layers.Find(classId);
    if (layer == nullptr || found == nullptr) {
        return PLF_E_FAIL;
    }
    *layer = found;
    return PLF_S_OK;
}

tzIUnknown* cpCQoSContext::GetTopLayer() {
    return m_layers.Top();
}

tzResult cpCQoSContext::LayerSend(nwIQoSNetStack* layer, const nwPacket* packet) {
    if (packet == nullptr) {
        return PLF_S_OK;
    }
    // A null packet counts as success and does nothing. A packet from the bottom layer goes to the
    // socket; any other goes to the layer below the sender.
    if (m_layers.IsBottom(layer)) {
        QueueSend(packet->data, packet->length);
    } else {
        m_layers.SendBelow(layer, packet);
    }
    return PLF_S_OK;
}

tzResult cpCQoSContext::NotifyLayers(nwIQoSNetStack* layer) {
    m_layers.ConnectedAbove(layer);
    return PLF_S_OK;
}

std::int32_t cpCQoSContext::ReceiveFromLayer(nwIQoSNetStack* layer, const std::uint8_t* data,
                                             std::uint32_t length) {
    return m_layers.ReceiveAbove(layer, data, length);
}

tzResult cpCQoSContext::RegisterHandler(std::uint16_t group, std::uint32_t msgId, nwFrameHandler handler,
                                        void* context) {
    // The dispatcher is made on the first registration. If it cannot be made, the call fails.
    if (!m_dispatcher && !m_dispatcher.CreateInstance(CLSID_nwCStreamDispatcher)) {
        return PLF_E_FAIL;
    }
    return m_dispatcher.As<nwIStreamDispatcher>()->RegisterHandler(group, msgId, handler, context);
}

// ---- Connecting ----

tzResult cpCQoSContext::Connect(const cpAddress& peer) {
    // The peer is stored even when InternalConnect then refuses for the state.
    SetPeerAddress(peer);
    ut_LogPrintf("[SDK]cpCQoSContext::Connect(IP=%s, Port=%d)", plf_Net_DottedAddress(m_peer.ip).c_str(),
                 m_peer.port);
    return InternalConnect();
}

tzResult cpCQoSContext::ConnectSilent(const cpAddress& peer) {
    SetPeerAddress(peer);
    return InternalConnect();
}

tzResult cpCQoSContext::InternalConnect() {
    // Only a CREATED connection connects, so accepted connections and second calls fail. Past this
    // check the result is always PLF_S_OK, and failures arrive as deferred events.
    if (m_state != QOSCTX_STATE_CREATED) {
        return PLF_E_FAIL;
    }
    // OnConnect tells the layers, and a layer may drop a reference.
    const tzSmartPtr self = Self();
    m_state = QOSCTX_STATE_CONNECTING;
    const tzResult result = plf_Socket_Connect(m_socket, m_peer);
    if (tzSucceeded(result)) {
        OnConnect();
    } else if (tzIsSameFailure(result, PLF_E_WOULDBLOCK)) {
        // The outcome comes later, either as PLF_EVENT_CONNECTED from the manager or as the
        // timer's OnConnectFailed.
        StartConnectTimer();
    } else {
        m_state = QOSCTX_STATE_FAILED;
        ut_LogPrintf("[SDK,ERROR]cpCQoSContext::InternalConnect(IP=%s, Port=%d), error=%d",
                     plf_Net_DottedAddress(m_peer.ip).c_str(), m_peer.port,
                     static_cast<int>(result & kFailureBits));
        // Only queues QOSCTX_ERROR. The close happens when OnDeferredEvent takes it.
        RaiseError();
    }
    return PLF_S_OK;
}

void cpCQoSContext::StartConnectTimer() {
    // Stopping first keeps at most one connect timer alive.
    StopConnectTimer();
    if (!m_connectTimer.CreateInstance(CLSID_cpCTimer)) {
        return;
    }
    // Widening to 64 bits avoids overflow. Example: 5,000,000 seconds is 5,000,000,000 ms, which
    // exceeds 32 bits and is clamped to the uint32 maximum.
    const std::uint64_t intervalMs = std::uint64_t{m_connectTimeoutSeconds} * 1000;
    const tzSmartPtr keepAlive = g_pQoS != nullptr ? g_pQoS->m_spMutex : tzSmartPtr();
    m_connectTimer.As<cpCTimer>()->Start(static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                             intervalMs, std::numeric_limits<std::uint32_t>::max())),
                                         &cpCQoSContext::OnConnectTimer, this, CP_TIMER_TAG_CONNECT_TIMEOUT,
                                         keepAlive);
}

void cpCQoSContext::StopConnectTimer() {
    if (m_connectTimer) {
        m_connectTimer.As<cpCTimer>()->Stop();
        m_connectTimer = nullptr;
    }
}

void cpCQoSContext::OnConnectTimer(void* context) {
    // A timeout takes the same path as a refusal.
    static_cast<cpCQoSContext*>(context)->OnConnectFailed();
}

void cpCQoSContext::OnConnect() {
    // OnConnect runs once: a later connected notification after an immediate success does nothing.
    if (m_connected) {
        return;
    }
    const tzSmartPtr self = Self();
    StopConnectTimer();
    m_connected = true;
    m_state = QOSCTX_STATE_CONNECTED;
    ut_LogPrintf("[SDK]cpCQoSContext::OnConnect(IP=%s, Port=%d)", plf_Net_DottedAddress(m_peer.ip).c_str(),
                 m_peer.port);
    // Layers learn of the connection bottom-up, before queued bytes are flushed.
    m_layers.NotifyBottomUp([](nwIQoSNetStack& layer) { return layer.OnConnected(); });
    // Bytes queued while connecting leave now, in order, after every layer knows the connection is up.
    if (!Flush()) {
        RaiseError();
    }
}

void cpCQoSContext::OnConnectFailed() {
    const tzSmartPtr self = Self();
    // Refusals and timeouts both post QOSCTX_CONNECT_TIMEOUT. Without a socket PostEvent drops it.
    m_state = QOSCTX_STATE_FAILED;
    StopConnectTimer();
    PostEvent(QOSCTX_CONNECT_TIMEOUT);
}

void cpCQoSContext::OnHostUnreachable() {
    const tzSmartPtr self = Self();
    m_layers.NotifyBottomUp([](nwIQoSNetStack& layer) { return layer.OnHostUnreach(); });
}

// ---- Closing ----

tzResult cpCQoSContext::Close() {
    InternalClose();
    return PLF_S_OK;
}

void cpCQoSContext::OnPeerClose() {
    InternalClose();
}

void cpCQoSContext::InternalClose() {
    // Runs once. A layer that closes again from its OnShutdown returns here, because the state is
    // already CLOSING.
    if (m_state == QOSCTX_STATE_NEW || m_state == QOSCTX_STATE_CLOSING || m_state == QOSCTX_STATE_CLOSED) {
        return;
    }
    // Detaching gives up the socket manager's reference, and a layer may drop the last other one.
    const tzSmartPtr self = Self();
    StopConnectTimer();
    m_state = QOSCTX_STATE_CLOSING;
    // m_socket is cleared first, so PostEvent, OnDeferredEvent and RearmSelect see no socket from
    // here on.
    if (plfSocket* socket = std::exchange(m_socket, nullptr)) {
        if (m_action) {
            // The action loses its socket before the socket is closed.
            m_action->SetConnection(&m_send, &m_receive, nullptr);
        }
        if (g_pQoS != nullptr) {
            // Detach also gives up the manager's slot reference; with no manager the socket is
            // only closed.
            g_pQoS->Detach(socket);
        } else {
            plf_Socket_Close(socket);
        }
    }
    // Bytes still queued are not sent, and events still queued are not processed.
    m_send = cpQoSSendBuffer{};
    m_sendQueue.clear();
    m_events.clear();
    for (const cpQoSLayerStack::Layer& layer : m_layers.BottomUp()) {
        // Layers hear of the shutdown bottom-up, after the socket is gone.
        layer.stack->OnShutdown();
    }
    m_state = QOSCTX_STATE_CLOSED;
}

// ---- Deferred events and the per-second tick ----

tzResult cpCQoSContext::RaiseError() {
    PostEvent(QOSCTX_ERROR);
    return PLF_S_OK;
}

void cpCQoSContext::PostEvent(std::uint32_t code) {
    if (m_socket == nullptr) {
        return;
    }
    // Codes are taken first in, first out, one per deferred notification.
    m_events.push_back(code);
    plf_Socket_PostDeferred(m_socket);
}

void cpCQoSContext::OnDeferredEvent(plfSocket* record) {
    // A notification meant for an earlier socket of this connection is dropped.
    if (m_socket == nullptr || m_socket != record || m_events.empty()) {
        return;
    }
    const tzSmartPtr self = Self();
    const std::uint32_t code = m_events.front();
    m_events.pop_front();
    if (code == QOSCTX_IDLE_TIMEOUT) {
        // Data that arrived since the event was posted reset the idle count.
        if (m_idleSeconds < m_idleLimitSeconds || !HasFlag(QOSCTX_IDLE_TIMEOUT)) {
            return;
        }
        MarkAddressFailed();
    } else if (code == QOSCTX_CONNECT_TIMEOUT) {
        // A connect that completed meanwhile wins.
        if (!HasFlag(QOSCTX_CONNECT_TIMEOUT) || m_connected) {
            return;
        }
        ut_LogPrintf("[SDK,ERROR]cpCQoSContext::OnConnectTimeout(IP=%s, Port=%d)",
                     plf_Net_DottedAddress(m_peer.ip).c_str(), m_peer.port);
        MarkAddressFailed();
    }
    // The event code doubles as its flag bit: layers hear only events whose flag is set.
    if (HasFlag(code)) {
        m_layers.NotifyBottomUp([code](nwIQoSNetStack& layer) { return layer.OnEvent(code, 0); });
    }
    // A connect timeout whose flag is clear returned above, so it neither reaches the layers nor
    // closes. QOSCTX_ERROR closes whatever the flags say.
    if (code == QOSCTX_CONNECT_TIMEOUT || code == QOSCTX_ERROR) {
        InternalClose();
    }
}

void cpCQoSContext::OnSecondTick() {
    const tzSmartPtr self = Self();
    // The count passes the limit only once, so the event is posted once per idle spell.
    if (m_idleSeconds == m_idleLimitSeconds && HasFlag(QOSCTX_IDLE_TIMEOUT)) {
        PostEvent(QOSCTX_IDLE_TIMEOUT);
    }
    // The count stops at the uint32 maximum instead of wrapping.
    if (m_idleSeconds < std::numeric_limits<std::uint32_t>::max()) {
        ++m_idleSeconds;
    }
    if (!m_action) {
        return;
    }
    cpQoSByteTotals totals;
    // The totals are filled by the action and not used here.
    m_action->Tick(totals);
    // A send block left over while a receive block was cleared waits one more second.
    if (m_action->TakeReceiveBlocked() || m_action->TakeSendBlocked()) {
        RearmSelect();
    }
    // A full receive buffer stopped the reading: offer it again, so that a layer that could not consume
    // it before gets another chance.
    if (ReceiveBufferFull()) {
        DeliverReceived();
    }
}

tzResult cpCQoSContext::RearmSelect() {
    // After close there is nothing to rearm, so this fails.
    if (m_socket == nullptr) {
        return PLF_E_FAIL;
    }
    return plf_Socket_Rearm(m_socket);
}
