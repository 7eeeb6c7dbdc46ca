#pragma once

#include "hivemesh/transport/platform/cp_qos_context_action_low.h"

// Kind 2: reads and sends within the socket manager's shared per-second budgets, which every connection
// of kinds 2 to 4 draws on together.
class cpCQoSLowServerContextAction : public cpCQoSLowContextAction {
public:
    std::uint32_t GetKind() const override { return QOS_KIND_LOW_SERVER; }
    void SetLimit(std::uint32_t, const std::uint32_t*) override {}
    void Tick(cpQoSByteTotals&) override {}

    std::uint32_t TakeReceiveAllowance(std::uint32_t wanted) override;
    std::uint32_t TakeSendAllowance(std::uint32_t wanted) override;
    void ReturnReceiveAllowance(std::uint32_t bytes) override;
    void ReturnSendAllowance(std::uint32_t bytes) override;
};

// Kind 3: receives within the shared receive budget, sends without limit.
class cpCQoSLowServerReceiveOnlyContextAction : public cpCQoSLowServerContextAction {
public:
    std::uint32_t GetKind() const override { return QOS_KIND_LOW_SERVER_RECEIVE_ONLY; }
    std::uint32_t TakeSendAllowance(std::uint32_t wanted) override { return wanted; }
    void ReturnSendAllowance(std::uint32_t) override {}
};

// Kind 4: sends within the shared send budget, receives without limit.
class cpCQoSLowServerSendOnlyContextAction : public cpCQoSLowServerContextAction {
public:
    std::uint32_t GetKind() const override { return QOS_KIND_LOW_SERVER_SEND_ONLY; }
    std::uint32_t TakeReceiveAllowance(std::uint32_t wanted) override { return wanted; }
    void ReturnReceiveAllowance(std::uint32_t) override {}
};
