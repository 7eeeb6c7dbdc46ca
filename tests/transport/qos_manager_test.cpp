#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/platform/cp_qos.h"
#include "hivemesh/transport/platform/cp_qos_context_action.h"
#include "hivemesh/transport/platform/plf_socket.h"
#include "hivemesh/transport/platform/plf_transport_classes.h"
#include "tests/transport/qos_test_support.h"

#include <gmock/gmock.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using qos_test::RecordingContext;
using testing::ElementsAre;
using testing::IsEmpty;

// A socket manager on the test thread with connections that record what it asks of them. Nothing
// dispatches this thread's messages: the tests call the manager's entries directly.
class QoSManagerTest : public testing::Test {
protected:
    QoSManagerTest() {
        plf_RegisterTransportClasses();
        m_mutex.CreateInstance(CLSID_cpCMutex);
        m_qos = std::make_unique<cpCQoS>(m_mutex);
    }

    ~QoSManagerTest() override {
        for (plfSocket* record : m_records) {
            if (record != nullptr) {
                m_qos->Detach(record);
            }
        }
    }

    // Attaches a new recording connection named by `name` (the test keeps no reference of its own); the
    // slot it got, or -1 when refused.
    std::int32_t AttachNew(const std::string& name, bool* destroyed = nullptr) {
        const tzSmartPtr context(new RecordingContext(name, m_steps, destroyed));
        plfSocket* record = m_qos->Attach(context.As<RecordingContext>(), nullptr);
        if (record == nullptr) {
            return -1;
        }
        m_records.push_back(record);
        return record->slot;
    }

    // Detaches the connection of the slot.
    void DetachSlot(std::int32_t slot) {
        for (plfSocket*& record : m_records) {
            if (record != nullptr && record->slot == slot) {
                m_qos->Detach(record);
                record = nullptr;
                return;
            }
        }
        FAIL() << "no record in slot " << slot;
    }

    plfSocket* RecordOfSlot(std::int32_t slot) const {
        for (plfSocket* record : m_records) {
            if (record != nullptr && record->slot == slot) {
                return record;
            }
        }
        return nullptr;
    }

    tzSmartPtr m_mutex;
    std::unique_ptr<cpCQoS> m_qos;
    test_support::Log<std::string> m_steps;
    std::vector<plfSocket*> m_records;
};

TEST_F(QoSManagerTest, AttachUsesTheHintAndMovesItToTheNextFreeSlot) {
    EXPECT_EQ(AttachNew("a"), 0);
    EXPECT_EQ(AttachNew("b"), 1);
    EXPECT_EQ(AttachNew("c"), 2);
    DetachSlot(1);
    // The hint went on to 3 when slot 2 was taken; the slot that came free below it waits its turn.
    EXPECT_EQ(AttachNew("d"), 3);
    EXPECT_EQ(AttachNew("e"), 4);
    EXPECT_EQ(m_qos->GetContext(1), nullptr);
    EXPECT_NE(m_qos->GetContext(4), nullptr);
}

// Filling the table leaves the hint on the last slot taken; a full table refuses without overwriting it,
// and once a slot below comes free the search wraps round to it.
TEST_F(QoSManagerTest, FullTableRefusesAndTheSearchWrapsRound) {
    for (std::int32_t slot = 0; slot < 64; ++slot) {
        ASSERT_EQ(AttachNew("c" + std::to_string(slot)), slot);
    }
    std::vector<cpIQoSContextEvents*> before;
    for (std::uint32_t slot = 0; slot < 64; ++slot) {
        before.push_back(m_qos->GetContext(slot));
    }

    bool refusedDestroyed = false;
    EXPECT_EQ(AttachNew("refused", &refusedDestroyed), -1);
    EXPECT_TRUE(refusedDestroyed); // the table took no reference
    for (std::uint32_t slot = 0; slot < 64; ++slot) {
        EXPECT_EQ(m_qos->GetContext(slot), before[slot]) << slot;
    }

    // A record the caller brought stays the caller's when refused.
    plfSocket* own = nullptr;
    ASSERT_FALSE(tzFailed(plf_Socket_Create(&own, PLF_SOCKET_TCP)));
    const tzSmartPtr context(new RecordingContext("own", m_steps));
    EXPECT_EQ(m_qos->Attach(context.As<RecordingContext>(), own), nullptr);
    EXPECT_EQ(own->slot, -1);
    plf_Socket_Close(own);

    DetachSlot(0);
    EXPECT_EQ(AttachNew("wrapped"), 0);
    EXPECT_EQ(AttachNew("refused again"), -1);
}

TEST_F(QoSManagerTest, NoSocketLeavesTheTableUntouched) {
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit lowered = original;
    lowered.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> filler;
    for (int fd = dup(STDERR_FILENO); fd >= 0; fd = dup(STDERR_FILENO)) {
        filler.push_back(fd);
    }

    bool destroyed = false;
    const std::int32_t slot = AttachNew("no socket", &destroyed);

    for (const int fd : filler) {
        close(fd);
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &original), 0);
    EXPECT_EQ(slot, -1);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(m_qos->GetContext(0), nullptr);
    EXPECT_EQ(AttachNew("next"), 0);
}

TEST_F(QoSManagerTest, RoutesEachEventToTheSlotsConnectionAndDropsTheRest) {
    ASSERT_EQ(AttachNew("a"), 0);
    ASSERT_EQ(AttachNew("b"), 1);
    for (const std::uint32_t code : {2u, 3u, 4u, 7u, 8u, 9u, 6u, 1u, 5u, 10u}) {
        m_qos->OnSocketEvent(1, code);
    }
    m_qos->OnDeferredEvent(0, RecordOfSlot(0));
    // Empty and impossible slots.
    m_qos->OnSocketEvent(5, 2);
    m_qos->OnSocketEvent(64, 2);
    m_qos->OnDeferredEvent(5, RecordOfSlot(0));
    m_qos->OnDeferredEvent(1000, RecordOfSlot(0));

    EXPECT_THAT(m_steps.values(),
                ElementsAre("b:read", "b:write", "b:connect", "b:peer-close", "b:connect-failed",
                            "b:connect-failed", "b:host-unreachable", "a:deferred"));
    EXPECT_EQ(static_cast<RecordingContext*>(m_qos->GetContext(0))->lastDeferredRecord, RecordOfSlot(0));
}

TEST_F(QoSManagerTest, TickRefillsTheSharedBudgetsAndTicksConnectionsInSlotOrder) {
    ASSERT_EQ(AttachNew("a"), 0);
    ASSERT_EQ(AttachNew("b"), 1);
    ASSERT_EQ(AttachNew("c"), 2);
    DetachSlot(1);
    ASSERT_EQ(AttachNew("d"), 3);
    EXPECT_EQ(m_qos->TakeSharedAllowance(QOS_DIRECTION_SEND, 1), 0u); // nothing before the first tick

    m_qos->OnTick();

    EXPECT_THAT(m_steps.values(), ElementsAre("a:tick", "c:tick", "d:tick"));
    EXPECT_EQ(m_qos->TakeSharedAllowance(QOS_DIRECTION_SEND, 0xFFFFFFFFu), cpCQoS::kBudgetPerSecond);
    EXPECT_EQ(m_qos->TakeSharedAllowance(QOS_DIRECTION_RECEIVE, 0xFFFFFFFFu), cpCQoS::kBudgetPerSecond);
}

// A connection closed by its peer detaches itself from inside that step; when the slot held its last
// reference, it must still live until the step has returned.
TEST_F(QoSManagerTest, ConnectionDetachedInsideItsOwnStepLivesUntilTheStepReturns) {
    bool destroyed = false;
    bool destroyedInsideStep = true;
    {
        const tzSmartPtr context(new RecordingContext("self", m_steps, &destroyed));
        plfSocket* record = m_qos->Attach(context.As<RecordingContext>(), nullptr);
        ASSERT_NE(record, nullptr);
        context.As<RecordingContext>()->onStep = [&, record](const std::string&) {
            m_qos->Detach(record);
            destroyedInsideStep = destroyed;
        };
    }
    m_qos->OnSocketEvent(0, 7);

    EXPECT_FALSE(destroyedInsideStep);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(m_qos->GetContext(0), nullptr);
}

TEST_F(QoSManagerTest, DetachReleasesTheSlotsReference) {
    bool destroyed = false;
    ASSERT_EQ(AttachNew("a", &destroyed), 0);
    EXPECT_FALSE(destroyed); // the slot keeps it alive
    DetachSlot(0);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(m_qos->GetContext(0), nullptr);
    EXPECT_THAT(m_steps.values(), IsEmpty());
}

} // namespace
