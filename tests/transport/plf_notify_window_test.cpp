/*
 * Checks the notify window that turns socket notifications and deferred posts into calls on a
 * sink. The fixture runs the window on a message-loop thread, together with the library mutex and
 * a sink that logs each call as an Event. A second window on that thread runs posted closures, so
 * work can be done there after every message queued before it. Tests drive real loopback
 * connections and post raw socket messages to check how message number, event and error map to
 * slot and code. They also destroy the window while messages are pending or during a handler.
 */
#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/platform/cp_mutex.h"
#include "hivemesh/transport/platform/plf_notify_window.h"
#include "hivemesh/transport/platform/plf_socket.h"
#include "hivemesh/transport/platform/plf_transport_classes.h"
#include "port/async_select.h"
#include "tests/port/message_loop_support.h"
#include "tests/transport/socket_record.h"

#include <functional>
#include <future>
#include <gmock/gmock.h>
#include <memory>
#include <string>

namespace {

using socket_test::kLoopback;
using socket_test::Record;
using testing::ElementsAre;
using testing::IsEmpty;

// What the sink was told: a socket event (slot, code) or a deferred event (slot, record).
struct Event {
    bool deferred = false;
    std::uint32_t slot = 0;
    std::uint32_t code = 0;
    // Set only for deferred events; socket events keep it null.
    plfSocket* record = nullptr;
    // Defaulted equality compares all four fields, so matchers see the kind, slot, code and
    // record.
    bool operator==(const Event&) const = default;
};

Event socketEvent(std::uint32_t slot, std::uint32_t code) {
    return Event{false, slot, code, nullptr};
}

Event deferredEvent(std::uint32_t slot, plfSocket* record) {
    return Event{true, slot, 0, record};
}

class RecordingSink final : public plfINotifySink {
public:
    void OnSocketEvent(std::uint32_t slot, std::uint32_t code) override {
        events.add(socketEvent(slot, code));
    }
    void OnDeferredEvent(std::uint32_t slot, plfSocket* record) override {
        // The hook runs before the event is logged, so a waiter on the log only wakes once the
        // hook has returned.
        if (onDeferred) {
            onDeferred();
        }
        events.add(deferredEvent(slot, record));
    }

    test_support::Log<Event> events;
    std::function<void()> onDeferred;
};

// A notify window on a thread of its own that runs a message loop, with the library mutex and a recording
// sink. Work that must run on that thread goes through a second queue window there.
class NotifyWindowTest : public testing::Test {
protected:
    // The promise holds the test body back until the loop thread has created both windows, so
    // m_window and m_runner are set before any test uses them.
    NotifyWindowTest() {
        plf_RegisterTransportClasses();
        EXPECT_TRUE(m_mutex.CreateInstance(CLSID_cpCMutex));
        std::promise<void> created;
        m_loop = std::make_unique<test_support::LoopThread>([&] {
            EXPECT_EQ(plf_CreateNotifyWindow(&m_window, m_mutex, &m_sink), PLF_S_OK);
            // The runner's procedure takes the last message argument as a pointer to a
            // std::function and calls it; runOnLoop is its only sender.
            m_runner =
                port::createWindow([](port::WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t task) {
                    (*reinterpret_cast<std::function<void()>*>(task))();
                    return std::intptr_t{0};
                });
            created.set_value();
        });
        created.get_future().wait();
    }

    ~NotifyWindowTest() override {
        // The window is destroyed on its own loop thread, before that thread stops.
        runOnLoop([this] { plf_DestroyNotifyWindow(m_window); });
        m_loop->stop();
    }

    // Runs `work` on the window's thread after every message posted there before, and waits for it.
    void runOnLoop(const std::function<void()>& work) {
        std::promise<void> done;
        // task and done are locals passed by address; waiting for done keeps them in scope while
        // the loop thread runs the task.
        std::function<void()> task = [&] {
            work();
            done.set_value();
        };
        // Posting joins the same queue as earlier messages, so the work runs after them.
        ASSERT_TRUE(port::postMessage(m_runner, port::WM_USER, 0, reinterpret_cast<std::intptr_t>(&task)));
        ASSERT_EQ(done.get_future().wait_for(test_support::kEventWait), std::future_status::ready);
    }

    void postSocketMessage(std::uint32_t message, std::uintptr_t socket, std::uint32_t event, int error) {
        // Posts straight to the notify window, packing event and error into the last argument as
        // makeSelectLParam lays them out.
        ASSERT_TRUE(port::postMessage(m_window->hWnd, message, socket, port::makeSelectLParam(event, error)));
    }

    // Waits until at least count events were logged and returns all of them, so tests read the
    // newest one with back().
    std::vector<Event> waitForEvents(std::size_t count) {
        EXPECT_TRUE(m_sink.events.waitForCount(count));
        return m_sink.events.values();
    }

    // A non-blocking TCP record whose notifications go to the window's slot.
    void makeWatchedClient(Record& client, std::uint32_t slot) {
        ASSERT_EQ(plf_Socket_Create(&client.record, PLF_SOCKET_TCP), PLF_S_OK);
        ASSERT_EQ(plf_Socket_SetNonBlocking(client.record), PLF_S_OK);
        // Attaches the record to the window under the given slot; notifications for it come back
        // with that slot.
        ASSERT_EQ(plf_Socket_SelectOn(m_window, client.record, slot), PLF_S_OK);
    }

    // A TCP record bound to an ephemeral loopback port; listening when asked.
    static cpAddress makeBoundServer(Record& server, bool listen) {
        EXPECT_EQ(plf_Socket_Create(&server.record, PLF_SOCKET_TCP), PLF_S_OK);
        // Port 0 lets the system choose the port, which is read back below.
        EXPECT_EQ(plf_Socket_Bind(server.record, cpAddress{kLoopback, 0}), PLF_S_OK);
        if (listen) {
            EXPECT_EQ(plf_Socket_Listen(server.record), PLF_S_OK);
        }
        port::Ipv4Endpoint local;
        port::socketLocalName(server->hSocket, local);
        return cpAddress{kLoopback, local.port};
    }

    tzSmartPtr m_mutex;
    RecordingSink m_sink;
    plfNotifyWindow* m_window = nullptr;
    port::WindowHandle m_runner = 0;
    // Declared last, the loop is destroyed first, so the sink and mutex outlive the thread that
    // calls into them.
    std::unique_ptr<test_support::LoopThread> m_loop;
};

TEST_F(NotifyWindowTest, AConnectionReportsConnectWriteReadRearmAndClose) {
    Record listener;
    const cpAddress address = makeBoundServer(listener, true);
    Record client;
    makeWatchedClient(client, 5);
    EXPECT_EQ(client->slot, 5);
    // A non-blocking connect returns at once. The outcome arrives as CONNECTED, then WRITE for the
    // now writable socket.
    ASSERT_EQ(plf_Socket_Connect(client.record, address), PLF_E_WOULDBLOCK);
    EXPECT_THAT(waitForEvents(2),
                ElementsAre(socketEvent(5, PLF_EVENT_CONNECTED), socketEvent(5, PLF_EVENT_WRITE)));

    Record server;
    ASSERT_EQ(plf_Socket_Alloc(&server.record), PLF_S_OK);
    ASSERT_EQ(plf_Socket_Accept(listener.record, nullptr, server.record), PLF_S_OK);
    std::uint32_t count = 0;
    ASSERT_EQ(plf_Socket_Send(server.record, "data", 4, &count), PLF_S_OK);
    // Four bytes sent from the accepted side show up as the third event, READ on slot 5.
    EXPECT_EQ(waitForEvents(3).back(), socketEvent(5, PLF_EVENT_READ));
    char buffer[8] = {};
    ASSERT_EQ(plf_Socket_Recv(client.record, buffer, sizeof buffer, &count), PLF_S_OK);
    EXPECT_EQ(std::string(buffer, count), "data");
    // The first receive took all four bytes, so the next one would block.
    EXPECT_EQ(plf_Socket_Recv(client.record, buffer, sizeof buffer, &count), PLF_E_WOULDBLOCK);

    // Registering again reports the writable socket once more.
    ASSERT_EQ(plf_Socket_Rearm(client.record), PLF_S_OK);
    EXPECT_EQ(waitForEvents(4).back(), socketEvent(5, PLF_EVENT_WRITE));

    plf_Socket_Close(server.record);
    server.record = nullptr;
    // Closing the peer reaches the client as CLOSED.
    EXPECT_EQ(waitForEvents(5).back(), socketEvent(5, PLF_EVENT_CLOSED));

    std::uint32_t slot = 0;
    // Detaching hands back the slot and resets the record's slot to -1. A second detach fails and
    // writes 0xFFFFFFFF, and rearming a detached record fails.
    EXPECT_EQ(plf_Socket_SelectOff(m_window, client.record, &slot), PLF_S_OK);
    EXPECT_EQ(slot, 5u);
    EXPECT_EQ(client->slot, -1);
    EXPECT_EQ(plf_Socket_SelectOff(m_window, client.record, &slot), PLF_E_FAIL);
    EXPECT_EQ(slot, 0xFFFFFFFFu);
    EXPECT_EQ(plf_Socket_Rearm(client.record), PLF_E_FAIL);
}

TEST_F(NotifyWindowTest, ARefusedConnectReportsRefused) {
    Record notListening;
    const cpAddress address = makeBoundServer(notListening, false);
    Record client;
    makeWatchedClient(client, 0);
    ASSERT_EQ(plf_Socket_Connect(client.record, address), PLF_E_WOULDBLOCK);
    // The port is bound but not listening, so the connect attempt is refused and reported on slot
    // 0.
    EXPECT_THAT(waitForEvents(1), ElementsAre(socketEvent(0, PLF_EVENT_REFUSED)));
}

TEST_F(NotifyWindowTest, TranslatesNotificationsAndDropsTheOnesWithoutMeaning) {
    const std::uintptr_t socket = 42;
    // Each message number is PLF_WM_SOCKET_BASE plus the slot that the sink should see.
    const struct {
        std::uint32_t message;
        std::uintptr_t socket;
        std::uint32_t event;
        int error;
    } posted[] = {
        {PLF_WM_SOCKET_BASE + 1, socket, port::FD_READ, 0},
        {PLF_WM_SOCKET_BASE + 2, socket, port::FD_WRITE, 0},
        {PLF_WM_SOCKET_BASE + 3, socket, port::FD_ACCEPT, 0},
        {PLF_WM_SOCKET_BASE + 4, socket, port::FD_CONNECT, 0},
        {PLF_WM_SOCKET_BASE + 5, socket, port::FD_CONNECT, port::WSAECONNREFUSED},
        {PLF_WM_SOCKET_BASE + 6, socket, port::FD_CONNECT, port::WSAEHOSTUNREACH},
        {PLF_WM_SOCKET_BASE + 7, socket, port::FD_CONNECT, port::WSAETIMEDOUT},
        {PLF_WM_SOCKET_BASE + 8, socket, port::FD_CONNECT, port::WSAENETUNREACH},
        {PLF_WM_SOCKET_BASE + 9, socket, port::FD_CLOSE, port::WSAECONNRESET},
        {PLF_WM_SOCKET_BASE + 10, socket, port::FD_OOB, 0},
        {PLF_WM_SOCKET_BASE + 11, static_cast<std::uintptr_t>(port::INVALID_SOCKET), port::FD_READ, 0},
        {PLF_WM_SOCKET_BASE + 63, socket, port::FD_READ, 0},
        {PLF_WM_SOCKET_BASE + 64, socket, port::FD_READ, 0},
        {PLF_WM_SOCKET_BASE - 3, socket, port::FD_READ, 0},
    };
    for (const auto& message : posted) {
        postSocketMessage(message.message, message.socket, message.event, message.error);
    }
    // The record is built by hand: PostDeferred finds the window through pWindow, and the sink
    // gets the slot and the record's address.
    plfSocket deferred;
    deferred.slot = 12;
    deferred.pWindow = m_window;
    ASSERT_EQ(plf_Socket_PostDeferred(&deferred), PLF_S_OK);

    // Eight of the fourteen messages reach the sink, in posting order. Slots 7 and 8 (connect
    // timed out, network unreachable), 10 (out-of-band data), 11 (invalid socket) and the two
    // numbers outside the range from the base up to 63 are dropped. A refused connect gives
    // REFUSED, an unreachable host gives UNREACHABLE, and a close with reset gives CLOSED. The
    // deferred post, made last, arrives ninth.
    EXPECT_THAT(waitForEvents(9),
                ElementsAre(socketEvent(1, PLF_EVENT_READ), socketEvent(2, PLF_EVENT_WRITE),
                            socketEvent(3, PLF_EVENT_ACCEPT), socketEvent(4, PLF_EVENT_CONNECTED),
                            socketEvent(5, PLF_EVENT_REFUSED), socketEvent(6, PLF_EVENT_UNREACHABLE),
                            socketEvent(9, PLF_EVENT_CLOSED), socketEvent(63, PLF_EVENT_READ),
                            deferredEvent(12, &deferred)));
}

TEST_F(NotifyWindowTest, NothingReachesTheSinkOnceTheWindowIsDestroyed) {
    const port::WindowHandle hWnd = m_window->hWnd;
    plfSocket deferred;
    deferred.slot = 3;
    deferred.pWindow = m_window;
    runOnLoop([&] {
        // Queued before the owner goes, handled after it went.
        postSocketMessage(PLF_WM_SOCKET_BASE + 1, 42, port::FD_READ, 0);
        // Both posts are queued behind this closure, so they are handled only after the window was
        // destroyed.
        plf_Socket_PostDeferred(&deferred);
        plf_DestroyNotifyWindow(m_window);
        m_window = nullptr;
    });
    // An empty closure drains every message queued before it, including the two left behind.
    runOnLoop([] {});
    EXPECT_THAT(m_sink.events.values(), IsEmpty());
    // No notify window is left, the handle is gone, and so a post to it fails.
    EXPECT_EQ(plf_GetNotifyWindowCount(), 0u);
    EXPECT_FALSE(port::isWindow(hWnd));
    EXPECT_FALSE(
        port::postMessage(hWnd, PLF_WM_SOCKET_BASE + 1, 42, port::makeSelectLParam(port::FD_READ, 0)));

    // A socket message while no notify window exists gets default processing, whatever sink it names.
    EXPECT_EQ(plf_NotifyWindowProc(&m_sink, hWnd, PLF_WM_SOCKET_BASE + 1, 42,
                                   port::makeSelectLParam(port::FD_READ, 0)),
              0);
    // Calling the procedure directly returns 0 and still reaches no sink.
    EXPECT_THAT(m_sink.events.values(), IsEmpty());
}

TEST_F(NotifyWindowTest, TheProcedureUnlocksTheMutexItLockedWhenTheWindowGoesDuringAHandler) {
    // The window is destroyed from inside the sink call that the procedure makes while it holds
    // the library mutex.
    m_sink.onDeferred = [this] {
        plf_DestroyNotifyWindow(m_window);
        m_window = nullptr;
    };
    plfSocket deferred;
    deferred.slot = 1;
    deferred.pWindow = m_window;
    ASSERT_EQ(plf_Socket_PostDeferred(&deferred), PLF_S_OK);
    ASSERT_TRUE(m_sink.events.waitForCount(1));
    // Draining the queue lets the procedure return from the handler first.
    runOnLoop([] {});

    // Another thread can take the library mutex once the handler is done.
    auto locked = std::make_shared<std::promise<void>>();
    // The thread copies the smart pointer and the shared promise, so both stay valid even if the
    // detached thread outlives the test. A mutex left locked would make the wait below time out.
    std::thread([mutex = m_mutex, locked] {
        const cpCMutexGuard guard(mutex);
        locked->set_value();
    }).detach();
    EXPECT_EQ(locked->get_future().wait_for(test_support::kEventWait), std::future_status::ready);
}

} // namespace
