#include "hivemesh/transport/platform/cp_qos_context.h"

#include <algorithm>
#include <cstring>

// The byte paths of a connection: the send queue and its flushing, and the delivery of received bytes to
// the layers.

tzResult cpCQoSContext::SendRaw(const void* data, std::uint32_t length) {
    QueueSend(data, length);
    return PLF_S_OK;
}

tzResult cpCQoSContext::GetSendBuffer(const std::uint8_t** data, std::uint32_t* length) {
    if (data != nullptr) {
        *data = m_send.data.get();
    }
    if (length != nullptr) {
        *length = m_send.data ? m_send.length : 0;
    }
    return PLF_S_OK;
}

tzResult cpCQoSContext::GetQueuedBytes(std::uint32_t* bytes) {
    if (bytes == nullptr) {
        return PLF_E_FAIL;
    }
    std::uint64_t total = 0;
    for (const cpQoSSendBuffer& buffer : m_sendQueue) {
        total += buffer.length - buffer.position;
    }
    *bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFu));
    return PLF_S_OK;
}

void cpCQoSContext::QueueSend(const void* data, std::uint32_t length) {
    if (m_state == QOSCTX_STATE_FAILED || m_state == QOSCTX_STATE_CLOSING || m_state == QOSCTX_STATE_CLOSED ||
        data == nullptr || length == 0) {
        return;
    }
    cpQoSSendBuffer buffer;
    buffer.data = std::make_unique_for_overwrite<std::uint8_t[]>(length);
    std::memcpy(buffer.data.get(), data, length);
    buffer.length = length;
    m_sendQueue.push_back(std::move(buffer));
    SendQueued();
}

void cpCQoSContext::SendQueued() {
    const tzSmartPtr self = Self();
    NextSendBuffer();
    if (!Flush()) {
        RaiseError();
    }
}

void cpCQoSContext::OnWritable() {
    SendQueued();
}

void cpCQoSContext::NextSendBuffer() {
    if (m_send.data) {
        return;
    }
    if (m_sendQueue.empty() && HasFlag(QOSCTX_WRITABLE)) {
        m_layers.NotifyBottomUp([](nwIQoSNetStack& layer) { return layer.OnEvent(QOSCTX_WRITABLE, 0); });
    }
    // A layer told above may have queued bytes, and they may already be on their way.
    if (m_send.data || m_sendQueue.empty()) {
        return;
    }
    m_send = std::move(m_sendQueue.front());
    m_sendQueue.pop_front();
}

bool cpCQoSContext::Flush() {
    if (m_socket == nullptr || !m_send.data) {
        return true;
    }
    // Only a connection that is up and not flushing already sends; the rest waits in the queue.
    if (m_state != QOSCTX_STATE_CONNECTED && m_state != QOSCTX_STATE_RECEIVING &&
        m_state != QOSCTX_STATE_IDLE) {
        return true;
    }
    m_state = QOSCTX_STATE_SENDING;
    bool result = true;
    while (m_send.data && m_action) {
        std::uint32_t sent = 0;
        result = m_action->Send(sent);
        if (sent > 0 && HasFlag(QOSCTX_MEASURE_SEND)) {
            m_sendMeter.Count(sent);
        }
        // A hard error, a socket that would block, or no allowance left: the rest waits for FD_WRITE.
        if (!result || m_send.position < m_send.length) {
            break;
        }
        m_send = cpQoSSendBuffer{};
        NextSendBuffer();
    }
    if (m_state == QOSCTX_STATE_SENDING) {
        m_state = QOSCTX_STATE_IDLE;
    }
    return result;
}

void cpCQoSContext::OnReadable() {
    if (m_socket == nullptr || (m_state != QOSCTX_STATE_CONNECTED && m_state != QOSCTX_STATE_SENDING &&
                                m_state != QOSCTX_STATE_IDLE)) {
        return;
    }
    const tzSmartPtr self = Self();
    m_idleSeconds = 0;
    m_state = QOSCTX_STATE_RECEIVING;
    const std::int32_t received = m_action ? m_action->Receive() : 0;
    if (received > 0 && HasFlag(QOSCTX_MEASURE_RECEIVE)) {
        m_receiveMeter.Count(static_cast<std::uint32_t>(received));
    }
    if (m_state == QOSCTX_STATE_RECEIVING) {
        m_state = QOSCTX_STATE_IDLE;
    }
    // A full buffer read nothing, but is offered again: the layer may be able to consume it by now.
    if (received > 0 || ReceiveBufferFull()) {
        DeliverReceived();
    }
}

void cpCQoSContext::DeliverReceived() {
    if (m_state == QOSCTX_STATE_CLOSING || m_state == QOSCTX_STATE_CLOSED) {
        return;
    }
    const tzSmartPtr self = Self();
    if (m_layers.Empty()) {
        const tzSmartPtr dispatcher = m_dispatcher;
        if (!dispatcher) {
            return;
        }
        std::int32_t consumed = -1;
        dispatcher.As<nwIStreamDispatcher>()->Parse(m_receive.data.get(),
                                                    static_cast<std::uint32_t>(m_receive.used), &consumed);
        if (consumed < 0 || static_cast<std::size_t>(consumed) > m_receive.used) {
            InternalClose();
            return;
        }
        ConsumeReceived(static_cast<std::size_t>(consumed));
        // A handler that pushed a layer hands the rest of the stream to the layers.
        if (m_layers.Empty()) {
            return;
        }
        m_dispatcher = nullptr;
    }
    if (m_receive.used == 0 || m_state == QOSCTX_STATE_CLOSING || m_state == QOSCTX_STATE_CLOSED) {
        return;
    }
    const bool wasFull = ReceiveBufferFull();
    const std::optional<cpQoSLayerStack::Layer> bottom = m_layers.BottomLayer();
    const std::int32_t consumed =
        bottom->stack->OnReceive(m_receive.data.get(), static_cast<std::uint32_t>(m_receive.used));
    if (consumed < 0 || static_cast<std::size_t>(consumed) > m_receive.used) {
        InternalClose();
        return;
    }
    ConsumeReceived(static_cast<std::size_t>(consumed));
    // The reading stopped while the buffer was full and no receive call enabled FD_READ again: ask the
    // socket to report the data that wait.
    if (wasFull && !ReceiveBufferFull()) {
        RearmSelect();
    }
}

void cpCQoSContext::ConsumeReceived(std::size_t count) {
    if (count == 0) {
        return;
    }
    if (count >= m_receive.used) {
        m_receive.data.reset();
        m_receive.used = 0;
        m_receive.capacity = 0;
        return;
    }
    std::memmove(m_receive.data.get(), m_receive.data.get() + count, m_receive.used - count);
    m_receive.used -= count;
}
