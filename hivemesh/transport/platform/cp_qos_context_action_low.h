#pragma once

#include "hivemesh/transport/platform/cp_qos_context_action.h"

// The base of the limited kinds 2 to 7: every read and every send chunk first takes an allowance, and a
// spent allowance stops the transfer until the connection's next per-second tick. The kinds differ only in
// where the allowance comes from (the socket manager's shared budgets or budgets of their own).
class cpCQoSLowContextAction : public cpCQoSContextAction {
public:
    std::int32_t Receive() override;
    bool Send(std::uint32_t& sent) override;
    bool TakeSendBlocked() override;
    bool TakeReceiveBlocked() override;

    // Grant at most `wanted` bytes of the current second's allowance (0 when it is spent).
    virtual std::uint32_t TakeReceiveAllowance(std::uint32_t wanted) = 0;
    virtual std::uint32_t TakeSendAllowance(std::uint32_t wanted) = 0;
    // Give back bytes granted but not moved.
    virtual void ReturnReceiveAllowance(std::uint32_t bytes) = 0;
    virtual void ReturnSendAllowance(std::uint32_t bytes) = 0;

private:
    bool m_sendBlocked = false;
    bool m_receiveBlocked = false;
};
