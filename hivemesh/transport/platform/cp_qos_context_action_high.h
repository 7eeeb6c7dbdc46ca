#pragma once

#include "hivemesh/transport/platform/cp_qos_context_action.h"

// Kind 1: reads and sends without limits. One read call stops once the receive buffer holds 1 MiB, so
// that one fast connection cannot hold the library thread; the socket reports the rest afterwards.
class cpCQoSHighContextAction : public cpCQoSContextAction {
public:
    std::uint32_t GetKind() const override { return QOS_KIND_HIGH; }
    std::int32_t Receive() override;
    bool Send(std::uint32_t& sent) override;
    bool TakeSendBlocked() override { return false; }
    bool TakeReceiveBlocked() override { return false; }
    void SetLimit(std::uint32_t, const std::uint32_t*) override {}
    void Tick(cpQoSByteTotals&) override {}

    // One read call stops as soon as the receive buffer holds this many bytes.
    static constexpr std::size_t kReadStop = 0x100000;
};
