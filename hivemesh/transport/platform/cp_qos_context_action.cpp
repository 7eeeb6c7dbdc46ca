/*
 * Creates the bandwidth action for a kind and provides the low-level steps that every kind's
 * Receive and Send loops are built from: ReceiveChunk, SendChunk and Rearm. SetConnection must run
 * before any of them, because they dereference the stored pointers.
 */
#include "hivemesh/transport/platform/cp_qos_context_action.h"

#include "hivemesh/transport/platform/cp_qos_context_action_high.h"
#include "hivemesh/transport/platform/cp_qos_context_action_low_server.h"
#include "hivemesh/transport/platform/cp_qos_context_action_own.h"
#include "hivemesh/transport/platform/plf_socket.h"

#include <algorithm>

// A kind outside 1 to 7 gets a null action, which the caller has to check.
std::unique_ptr<cpCQoSContextAction> cpCQoSContextAction::Create(std::uint32_t kind) {
    switch (kind) {
    case QOS_KIND_HIGH:
        return std::make_unique<cpCQoSHighContextAction>();
    case QOS_KIND_LOW_SERVER:
        return std::make_unique<cpCQoSLowServerContextAction>();
    case QOS_KIND_LOW_SERVER_RECEIVE_ONLY:
        return std::make_unique<cpCQoSLowServerReceiveOnlyContextAction>();
    case QOS_KIND_LOW_SERVER_SEND_ONLY:
        return std::make_unique<cpCQoSLowServerSendOnlyContextAction>();
    case QOS_KIND_OWN:
        return std::make_unique<cpCQoSOwnContextAction>();
    case QOS_KIND_OWN_RECEIVE_ONLY:
        return std::make_unique<cpCQoSOwnReceiveOnlyContextAction>();
    case QOS_KIND_OWN_SEND_ONLY:
        return std::make_unique<cpCQoSOwnSendOnlyContextAction>();
    default:
        return nullptr;
    }
}

// The pointers are only stored. The action does not own them.
void cpCQoSContextAction::SetConnection(cpQoSSendBuffer* sendBuffer, cpQoSReceiveBuffer* receiveBuffer,
                                        plfSocket* socket) {
    m_pSendBuffer = sendBuffer;
    m_pReceiveBuffer = receiveBuffer;
    m_pSocket = socket;
}

void cpCQoSContextAction::EnsureReceiveBuffer() {
    m_pReceiveBuffer->EnsureAllocated(kReceiveChunk);
}

std::uint32_t cpCQoSContextAction::ReceiveChunk(std::uint32_t wanted) {
    // The read is capped by the request, one chunk and the buffer's free room. For example, wanted
    // 4096 with 300 bytes of room reads at most 300.
    const auto length = static_cast<std::uint32_t>(
        std::min<std::size_t>({wanted, std::size_t{kReceiveChunk}, m_pReceiveBuffer->Room()}));
    if (length == 0) {
        return 0;
    }
    std::uint8_t chunk[kReceiveChunk];
    std::uint32_t received = 0;
    // A failed read (would-block, close or error) answers 0, the same as an empty read, and that 0
    // ends the callers' read loops.
    if (tzFailed(plf_Socket_Recv(m_pSocket, chunk, length, &received))) {
        return 0;
    }
    m_pReceiveBuffer->Append(chunk, received);
    return received;
}

bool cpCQoSContextAction::HasBytesToSend() const {
    return m_pSendBuffer != nullptr && m_pSendBuffer->data && m_pSendBuffer->position < m_pSendBuffer->length;
}

tzResult cpCQoSContextAction::SendChunk(std::uint32_t wanted, std::uint32_t& sentNow) {
    sentNow = 0;
    std::uint32_t count = 0;
    const tzResult result =
        plf_Socket_Send(m_pSocket, m_pSendBuffer->data.get() + m_pSendBuffer->position, wanted, &count);
    // The position moves only on success, so a failed send leaves the buffer to be retried from
    // the same byte.
    if (tzSucceeded(result)) {
        sentNow = count;
        m_pSendBuffer->position += count;
    }
    return result;
}

void cpCQoSContextAction::Rearm() {
    plf_Socket_Rearm(m_pSocket);
}
