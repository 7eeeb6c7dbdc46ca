/*
 * Kind 1 reads and sends without any allowance. Only the socket, the buffer's room and the read
 * stop limit it.
 */
#include "hivemesh/transport/platform/cp_qos_context_action_high.h"

#include <algorithm>

std::int32_t cpCQoSHighContextAction::Receive() {
    EnsureReceiveBuffer();
    std::int32_t total = 0;
    // Reads 1024-byte chunks until the socket has nothing, the buffer is full or 1 MiB is held.
    // For example, 2500 waiting bytes take reads of 1024, 1024 and 452.
    do {
        const std::uint32_t count = ReceiveChunk(kReceiveChunk);
        if (count == 0) {
            break;
        }
        total += static_cast<std::int32_t>(count);
    } while (m_pReceiveBuffer->used < kReadStop);
    return total;
}

bool cpCQoSHighContextAction::Send(std::uint32_t& sent) {
    sent = 0;
    if (!HasBytesToSend()) {
        return true;
    }
    while (m_pSendBuffer->position < m_pSendBuffer->length) {
        std::uint32_t sentNow = 0;
        const tzResult result =
            SendChunk(std::min(m_pSendBuffer->length - m_pSendBuffer->position, kSendChunk), sentNow);
        if (tzFailed(result)) {
            // Only a hard error answers false, and it skips the rearm. Would-block ends the loop
            // normally.
            if (!tzIsSameFailure(result, PLF_E_WOULDBLOCK)) {
                return false;
            }
            break;
        }
        if (sentNow == 0) {
            break;
        }
        sent += sentNow;
    }
    Rearm();
    return true;
}
