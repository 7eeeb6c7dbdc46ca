#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/net/cvrax.h"
#include "hivemesh/transport/platform/cp_qos.h"
#include "hivemesh/transport/platform/cp_qos_context_action.h"
#include "hivemesh/transport/platform/cp_qos_context_action_high.h"
#include "hivemesh/transport/platform/plf_transport_classes.h"
#include "port/socket.h"
#include "tests/transport/qos_test_support.h"

#include <cstring>
#include <gmock/gmock.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

using qos_test::LoopbackPair;

constexpr std::uint32_t kUnlimited = 0xFFFFFFFFu;

// The bandwidth actions run inside a started network root, so that the shared budgets exist. Nothing
// dispatches this thread's messages, so the socket manager's own tick never runs: the tests call
// cpCQoS::OnTick where a second ends.
class QoSActionTest : public testing::Test {
protected:
    QoSActionTest() {
        plf_RegisterTransportClasses();
        m_mutex.CreateInstance(CLSID_cpCMutex);
        m_root = std::make_unique<CVrax>(m_mutex);
    }

    // An action of the kind bound to a connection's buffers and the pair's local end.
    std::unique_ptr<cpCQoSContextAction> MakeAction(std::uint32_t kind, LoopbackPair& pair,
                                                    bool nonBlocking = true) {
        if (nonBlocking) {
            plf_Socket_SetNonBlocking(pair.local);
        }
        auto action = cpCQoSContextAction::Create(kind);
        action->SetConnection(&m_send, &m_receive, pair.local);
        return action;
    }

    void QueueSend(std::uint32_t length) {
        m_send.data = std::make_unique<std::uint8_t[]>(length);
        std::memset(m_send.data.get(), 'x', length);
        m_send.position = 0;
        m_send.length = length;
    }

    tzSmartPtr m_mutex;
    std::unique_ptr<CVrax> m_root;
    cpQoSSendBuffer m_send;
    cpQoSReceiveBuffer m_receive;
};

TEST(QoSActionCreateTest, MakesKindsOneToSevenAndNoneOutside) {
    for (std::uint32_t kind = 1; kind <= 7; ++kind) {
        const auto action = cpCQoSContextAction::Create(kind);
        ASSERT_NE(action, nullptr) << kind;
        EXPECT_EQ(action->GetKind(), kind);
    }
    EXPECT_EQ(cpCQoSContextAction::Create(0), nullptr);
    EXPECT_EQ(cpCQoSContextAction::Create(8), nullptr);
}

// Before any budget was filled (no per-second tick yet, no own limit set), only the directions a kind
// leaves unlimited move bytes; the limited ones report themselves blocked.
TEST_F(QoSActionTest, BeforeTheFirstTickOnlyUnlimitedDirectionsMove) {
    struct Case {
        std::uint32_t kind;
        bool receives;
        bool sends;
    };
    const Case cases[] = {{1, true, true},   {2, false, false}, {3, false, true}, {4, true, false},
                          {5, false, false}, {6, false, true},  {7, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        LoopbackPair pair;
        m_receive = cpQoSReceiveBuffer{};
        auto action = MakeAction(c.kind, pair);
        ASSERT_TRUE(pair.SendFromPeer(100));
        QueueSend(100);

        EXPECT_EQ(action->Receive(), c.receives ? 100 : 0);
        std::uint32_t sent = kUnlimited;
        EXPECT_TRUE(action->Send(sent));
        EXPECT_EQ(sent, c.sends ? 100u : 0u);
        EXPECT_EQ(action->TakeReceiveBlocked(), !c.receives);
        EXPECT_EQ(action->TakeSendBlocked(), !c.sends);
        EXPECT_FALSE(action->TakeReceiveBlocked()); // taking clears the flag
        EXPECT_EQ(pair.PeerHasNothingWaiting(), !c.sends);
    }
}

TEST_F(QoSActionTest, SpentSharedSendBudgetBlocksSendingUntilTheNextSecond) {
    g_pQoS->SetBudgetsForTesting(50000, 6000);
    g_pQoS->OnTick();
    LoopbackPair pair;
    auto action = MakeAction(QOS_KIND_LOW_SERVER, pair);
    QueueSend(10000);

    std::uint32_t sent = 0;
    EXPECT_TRUE(action->Send(sent));
    EXPECT_EQ(sent, 6000u);
    EXPECT_EQ(m_send.position, 6000u);
    EXPECT_TRUE(pair.ReceiveAtPeer(6000));
    EXPECT_TRUE(pair.PeerHasNothingWaiting());

    // Still blocked: a refilled budget alone does not send; the connection's tick takes the flag first.
    g_pQoS->OnTick();
    EXPECT_TRUE(action->Send(sent));
    EXPECT_EQ(sent, 0u);
    EXPECT_TRUE(pair.PeerHasNothingWaiting());

    EXPECT_TRUE(action->TakeSendBlocked());
    EXPECT_TRUE(action->Send(sent));
    EXPECT_EQ(sent, 4000u);
    EXPECT_TRUE(pair.ReceiveAtPeer(4000));
    EXPECT_FALSE(action->TakeSendBlocked());

    // Sending drew nothing from the receive budget.
    EXPECT_EQ(g_pQoS->TakeSharedAllowance(QOS_DIRECTION_RECEIVE, kUnlimited), 50000u);
}

TEST_F(QoSActionTest, TwoSharedBudgetConnectionsTogetherReceiveOneBudget) {
    g_pQoS->SetBudgetsForTesting(3000, 3000);
    g_pQoS->OnTick();
    LoopbackPair first;
    LoopbackPair second;
    ASSERT_TRUE(first.SendFromPeer(5000));
    ASSERT_TRUE(second.SendFromPeer(5000));
    auto firstAction = MakeAction(QOS_KIND_LOW_SERVER, first);
    cpQoSReceiveBuffer secondBuffer;
    auto secondAction = cpCQoSContextAction::Create(QOS_KIND_LOW_SERVER);
    plf_Socket_SetNonBlocking(second.local);
    secondAction->SetConnection(nullptr, &secondBuffer, second.local);

    EXPECT_EQ(firstAction->Receive(), 3000);
    EXPECT_EQ(secondAction->Receive(), 0);
    EXPECT_TRUE(secondAction->TakeReceiveBlocked());

    g_pQoS->OnTick();
    EXPECT_EQ(secondAction->Receive(), 3000);
    EXPECT_EQ(firstAction->Receive(), 0);
    EXPECT_EQ(m_receive.used + secondBuffer.used, 6000u);
}

TEST_F(QoSActionTest, OwnLimitsApplyFromTheNextTickAndReportWhatMoved) {
    LoopbackPair pair;
    auto action = MakeAction(QOS_KIND_OWN, pair);
    ASSERT_TRUE(pair.SendFromPeer(2000));
    QueueSend(2000);
    const std::uint32_t receiveLimit = 500;
    const std::uint32_t sendLimit = 700;
    action->SetLimit(QOS_DIRECTION_RECEIVE, &receiveLimit);
    action->SetLimit(QOS_DIRECTION_SEND, &sendLimit);

    std::uint32_t sent = 0;
    EXPECT_EQ(action->Receive(), 0);
    EXPECT_TRUE(action->Send(sent));
    EXPECT_EQ(sent, 0u);

    cpQoSByteTotals totals;
    action->Tick(totals);
    EXPECT_TRUE(action->TakeSendBlocked());
    EXPECT_EQ(action->Receive(), 500);
    EXPECT_TRUE(action->Send(sent));
    EXPECT_EQ(sent, 700u);

    action->Tick(totals);
    EXPECT_EQ(totals.received, 500u);
    EXPECT_EQ(totals.sent, 700u);
}

// One unlimited read stops once the buffer holds 1 MiB, however much more is waiting; the next read takes
// one more chunk and stops again. The socket stays blocking here, so only that stop ends a read.
TEST_F(QoSActionTest, UnlimitedReadStopsAtOneMebibytePerCall) {
    LoopbackPair pair;
    auto action = MakeAction(QOS_KIND_HIGH, pair, false);
    std::thread sender([&pair] { pair.SendFromPeer(3 * cpCQoSHighContextAction::kReadStop); });

    const std::int32_t first = action->Receive();
    EXPECT_GE(m_receive.used, cpCQoSHighContextAction::kReadStop);
    EXPECT_LT(m_receive.used, cpCQoSHighContextAction::kReadStop + 1024);
    EXPECT_EQ(static_cast<std::size_t>(first), m_receive.used);

    const std::int32_t second = action->Receive();
    EXPECT_GT(second, 0);
    EXPECT_LE(second, 1024);

    plf_Socket_Close(pair.local); // ends the sender's wait
    pair.local = nullptr;
    sender.join();
}

// A connection whose layers consume nothing cannot make the receive buffer pass its cap, whatever the
// kind: the read that reaches the cap stops, and later reads take nothing.
TEST_F(QoSActionTest, ReceiveBufferNeverPassesItsCap) {
    for (const std::uint32_t kind : {QOS_KIND_HIGH, QOS_KIND_LOW_SERVER}) {
        SCOPED_TRACE(kind);
        g_pQoS->OnTick();
        LoopbackPair pair;
        m_receive = cpQoSReceiveBuffer{};
        auto action = MakeAction(kind, pair);
        const std::vector<std::uint8_t> held(cpQoSReceiveBuffer::kMaxCapacity - 10, 'h');
        m_receive.EnsureAllocated(1024);
        m_receive.Append(held.data(), held.size());
        ASSERT_TRUE(pair.SendFromPeer(3000));

        EXPECT_EQ(action->Receive(), 10);
        EXPECT_EQ(action->Receive(), 0);
        EXPECT_EQ(m_receive.used, cpQoSReceiveBuffer::kMaxCapacity);
        EXPECT_EQ(m_receive.capacity, cpQoSReceiveBuffer::kMaxCapacity);
    }
}

// A send that would block keeps the rest for the next writable notification; a reset peer is a hard
// error.
TEST_F(QoSActionTest, UnlimitedSendStopsOnWouldBlockAndFailsOnReset) {
    LoopbackPair pair;
    auto action = MakeAction(QOS_KIND_HIGH, pair);
    QueueSend(64u * 1024u * 1024u);

    std::uint32_t sent = 0;
    EXPECT_TRUE(action->Send(sent));
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, m_send.length);
    EXPECT_EQ(m_send.position, sent);

    pair.ResetPeer();
    EXPECT_FALSE(action->Send(sent));
}

} // namespace
