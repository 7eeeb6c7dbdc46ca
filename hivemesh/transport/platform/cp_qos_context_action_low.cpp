/*
 * Kinds 2 to 7 share these loops. Each chunk takes allowance first and gives back whatever the
 * socket did not move, so the budget counts only bytes actually read or sent. A spent allowance
 * sets a blocked flag, which the Take methods read and clear.
 */
#include "hivemesh/transport/platform/cp_qos_context_action_low.h"

#include <algorithm>
#include <utility>

std::int32_t cpCQoSLowContextAction::Receive() {
    EnsureReceiveBuffer();
    std::int32_t total = 0;
    for (;;) {
        const auto wanted =
            static_cast<std::uint32_t>(std::min<std::size_t>(kReceiveChunk, m_pReceiveBuffer->Room()));
        if (wanted == 0) {
            break;
        }
        // The grant may be smaller than the request. For example, 1024 wanted with 500 left grants
        // 500, and at most 500 are read.
        const std::uint32_t granted = TakeReceiveAllowance(wanted);
        if (granted == 0) {
            m_receiveBlocked = true;
            break;
        }
        const std::uint32_t count = ReceiveChunk(granted);
        if (count == 0) {
            ReturnReceiveAllowance(granted);
            break;
        }
        // A short read gives back the rest. For example, granted 1024 and read 300 returns 724.
        if (granted > count) {
            ReturnReceiveAllowance(granted - count);
        }
        total += static_cast<std::int32_t>(count);
    }
    return total;
}

bool cpCQoSLowContextAction::Send(std::uint32_t& sent) {
    sent = 0;
    // While the flag is set nothing is sent, even if allowance was returned, until TakeSendBlocked
    // clears it.
    if (!HasBytesToSend() || m_sendBlocked) {
        return true;
    }
    while (m_pSendBuffer->position < m_pSendBuffer->length) {
        const std::uint32_t granted =
            TakeSendAllowance(std::min(m_pSendBuffer->length - m_pSendBuffer->position, kSendChunk));
        if (granted == 0) {
            // Sent again once the per-second tick has cleared the flag and re-armed the socket.
            m_sendBlocked = true;
            return true;
        }
        std::uint32_t sentNow = 0;
        const tzResult result = SendChunk(granted, sentNow);
        // A send that moved nothing, whether it failed or would block, returns its whole grant
        // before the result is checked.
        if (sentNow == 0) {
            ReturnSendAllowance(granted);
        }
        if (tzFailed(result)) {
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

bool cpCQoSLowContextAction::TakeSendBlocked() {
    return std::exchange(m_sendBlocked, false);
}

bool cpCQoSLowContextAction::TakeReceiveBlocked() {
    return std::exchange(m_receiveBlocked, false);
}
