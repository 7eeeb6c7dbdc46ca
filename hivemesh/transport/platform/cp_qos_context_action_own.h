#pragma once

#include "hivemesh/transport/platform/cp_qos_context_action_low.h"

// Kind 5: reads and sends within per-second limits of its own. Nothing moves until a limit is set and the
// next per-second tick has filled the allowance.
class cpCQoSOwnContextAction : public cpCQoSLowContextAction {
public:
    std::uint32_t GetKind() const override { return QOS_KIND_OWN; }
    void SetLimit(std::uint32_t direction, const std::uint32_t* bytesPerSecond) override;
    void Tick(cpQoSByteTotals& totals) override;

    std::uint32_t TakeReceiveAllowance(std::uint32_t wanted) override;
    std::uint32_t TakeSendAllowance(std::uint32_t wanted) override;
    void ReturnReceiveAllowance(std::uint32_t bytes) override;
    void ReturnSendAllowance(std::uint32_t bytes) override;

private:
    // One direction's limit per second, what is left of it in this second and what was used.
    struct OwnBudget {
        std::uint32_t limit = 0;
        std::uint32_t left = 0;
        std::uint32_t used = 0;

        std::uint32_t Take(std::uint32_t wanted);
        void Return(std::uint32_t bytes);
        // Hands out the second's use and starts a new second.
        std::uint32_t Refill();
    };

    OwnBudget m_receive;
    OwnBudget m_send;
};

// Kind 6: receives within its own limit, sends without limit.
class cpCQoSOwnReceiveOnlyContextAction : public cpCQoSOwnContextAction {
public:
    std::uint32_t GetKind() const override { return QOS_KIND_OWN_RECEIVE_ONLY; }
    std::uint32_t TakeSendAllowance(std::uint32_t wanted) override { return wanted; }
    void ReturnSendAllowance(std::uint32_t) override {}
};

// Kind 7: sends within its own limit, receives without limit.
class cpCQoSOwnSendOnlyContextAction : public cpCQoSOwnContextAction {
public:
    std::uint32_t GetKind() const override { return QOS_KIND_OWN_SEND_ONLY; }
    std::uint32_t TakeReceiveAllowance(std::uint32_t wanted) override { return wanted; }
    void ReturnReceiveAllowance(std::uint32_t) override {}
};
