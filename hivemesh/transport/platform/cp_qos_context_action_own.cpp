/*
 * Kinds 5 to 7 keep one budget per direction. Tick refills each budget to its limit once a second
 * and adds the bytes used to the totals.
 */
#include "hivemesh/transport/platform/cp_qos_context_action_own.h"

#include <algorithm>

std::uint32_t cpCQoSOwnContextAction::OwnBudget::Take(std::uint32_t wanted) {
    const std::uint32_t granted = std::min(left, wanted);
    left -= granted;
    used += granted;
    return granted;
}

void cpCQoSOwnContextAction::OwnBudget::Return(std::uint32_t bytes) {
    // Only bytes taken this second can come back, so left plus used stays at what the last refill
    // gave. For example, with limit 3000, taking 1024 and returning 424 leaves used 600 and left
    // 2400.
    const std::uint32_t back = std::min(used, bytes);
    used -= back;
    left += back;
}

std::uint32_t cpCQoSOwnContextAction::OwnBudget::Refill() {
    const std::uint32_t moved = used;
    used = 0;
    left = limit;
    return moved;
}

// A new limit takes effect only at the next Tick, because the current second's left is not
// changed. A null value is ignored.
void cpCQoSOwnContextAction::SetLimit(std::uint32_t direction, const std::uint32_t* bytesPerSecond) {
    if (bytesPerSecond == nullptr) {
        return;
    }
    if (direction == QOS_DIRECTION_RECEIVE) {
        m_receive.limit = *bytesPerSecond;
    } else if (direction == QOS_DIRECTION_SEND) {
        m_send.limit = *bytesPerSecond;
    }
}

void cpCQoSOwnContextAction::Tick(cpQoSByteTotals& totals) {
    totals.received += m_receive.Refill();
    totals.sent += m_send.Refill();
}

std::uint32_t cpCQoSOwnContextAction::TakeReceiveAllowance(std::uint32_t wanted) {
    return m_receive.Take(wanted);
}

std::uint32_t cpCQoSOwnContextAction::TakeSendAllowance(std::uint32_t wanted) {
    return m_send.Take(wanted);
}

void cpCQoSOwnContextAction::ReturnReceiveAllowance(std::uint32_t bytes) {
    m_receive.Return(bytes);
}

void cpCQoSOwnContextAction::ReturnSendAllowance(std::uint32_t bytes) {
    m_send.Return(bytes);
}
