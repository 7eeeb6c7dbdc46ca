/*
 * Kinds 2 to 4 draw on the socket manager's shared budgets, so one connection's reads and sends
 * reduce what the others may move in that second.
 */
#include "hivemesh/transport/platform/cp_qos_context_action_low_server.h"

#include "hivemesh/transport/platform/cp_qos.h"

// Without a socket manager there is no budget to draw on.

std::uint32_t cpCQoSLowServerContextAction::TakeReceiveAllowance(std::uint32_t wanted) {
    // With no socket manager every take grants 0, which marks the direction blocked, and returns
    // are dropped.
    return g_pQoS != nullptr ? g_pQoS->TakeSharedAllowance(QOS_DIRECTION_RECEIVE, wanted) : 0;
}

std::uint32_t cpCQoSLowServerContextAction::TakeSendAllowance(std::uint32_t wanted) {
    return g_pQoS != nullptr ? g_pQoS->TakeSharedAllowance(QOS_DIRECTION_SEND, wanted) : 0;
}

void cpCQoSLowServerContextAction::ReturnReceiveAllowance(std::uint32_t bytes) {
    if (g_pQoS != nullptr) {
        g_pQoS->ReturnSharedAllowance(QOS_DIRECTION_RECEIVE, bytes);
    }
}

void cpCQoSLowServerContextAction::ReturnSendAllowance(std::uint32_t bytes) {
    if (g_pQoS != nullptr) {
        g_pQoS->ReturnSharedAllowance(QOS_DIRECTION_SEND, bytes);
    }
}
