/*
 * Tests the layer that turns socket readiness into window messages. Each notification carries the
 * socket in wParam, and an event and error packed into lParam, and is read here from the test
 * thread's own queue. The fixture makes a window, a listener and a connected marker pair whose
 * FD_READ arrives under its own message number. next() takes exactly one socket notification.
 * settle() uses the marker to wait until everything already due has been posted, so an empty
 * result proves that nothing more came. Every handle passed through own() is closed in TearDown.
 */
#include "port/async_select.h"
#include "port/message_queue.h"
#include "port/socket.h"
#include "port/window.h"
#include "tests/port/message_loop_support.h"

#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ostream>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace port;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAre;

// One socket notification as the window received it.
struct Note {
    SocketHandle socket;
    std::uint32_t event;
    int error;

    bool operator==(const Note&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Note& note) {
        return out << "{socket " << note.socket << ", event " << note.event << ", error " << note.error
                   << "}";
    }
};

// Unpacks a message the same way the window would see it: the socket from wParam, and the event
// and error from lParam through selectEvent and selectError.
Note noteOf(const Message& message) {
    return Note{static_cast<SocketHandle>(message.wParam), selectEvent(message.lParam),
                selectError(message.lParam)};
}

// Three distinct numbers let the collectors tell a socket notification, the marker's read and the
// end sentinel apart.
constexpr std::uint32_t kSocketMessage = WM_USER + 10;
constexpr std::uint32_t kMarkerMessage = WM_USER + 11;
constexpr std::uint32_t kEndMessage = WM_USER + 12;
constexpr std::uint32_t kAllEvents = 63;   // read, write, out-of-band, accept, connect, close
constexpr std::uint32_t kRearmEvents = 39; // read, write, out-of-band, close

// Reads a socket's notifications on the test's own thread, through its message queue.
class SocketNotifications : public testing::Test {
protected:
    void SetUp() override {
        // The procedure returns 0 for everything, so notifications are taken from the thread's
        // queue by test_support::nextMessage rather than handled here.
        window_ = createWindow([](auto...) -> std::intptr_t { return 0; });
        listener_ = listeningSocket();
        // listeningSocket binds port 0, so the port the system chose is read back into listenAt_
        // for every later connect.
        ASSERT_EQ(socketLocalName(listener_, listenAt_), 0);

        // The marker connection lets settle() wait for a full look at every socket.
        markerPeer_ = own(createSocket(SocketKind::Stream));
        ASSERT_EQ(connectSocket(markerPeer_, listenAt_), 0);
        marker_ = own(acceptSocket(listener_, nullptr));
        // The marker is registered only for FD_READ and under kMarkerMessage, so its notices can
        // never be mistaken for a tested socket's notes.
        ASSERT_EQ(selectSocketEvents(marker_, window_, kMarkerMessage, FD_READ), 0);
    }

    void TearDown() override {
        for (SocketHandle socket : owned_) {
            closeSocket(socket);
        }
    }

    SocketHandle own(SocketHandle socket) {
        // The handle is recorded even when creation failed, because the expectation does not stop
        // the test.
        EXPECT_NE(socket, INVALID_SOCKET) << lastSocketError();
        owned_.push_back(socket);
        return socket;
    }

    SocketHandle listeningSocket() {
        const SocketHandle socket = own(createSocket(SocketKind::Stream));
        EXPECT_EQ(bindSocket(socket, Ipv4Endpoint{loopbackAddress(), 0}), 0);
        EXPECT_EQ(listenSocket(socket, 5), 0);
        return socket;
    }

    // The next notification of the window; a failure and an empty note when none came in time.
    Note next() {
        const Message message = test_support::nextMessage();
        // Messages for any other window are rejected too, not only other message numbers. The
        // placeholder note returned then also fails the caller's comparison.
        if (message.message != kSocketMessage || message.window != window_) {
            ADD_FAILURE() << "expected a socket notification, got message " << message.message;
            return Note{INVALID_SOCKET, 0, 0};
        }
        return noteOf(message);
    }

    // Waits until every registered socket has been looked at once more, and answers the notifications
    // that arrived meanwhile (the marker's own excepted).
    std::vector<Note> settle() {
        // Sending one byte makes the marker readable. The marker message therefore marks a point
        // by which earlier socket events have been posted.
        EXPECT_EQ(sendSocket(markerPeer_, "m", 1), 1);
        std::vector<Note> notes;
        const auto collectUntil = [&](std::uint32_t last) {
            for (;;) {
                const Message message = test_support::nextMessage();
                if (message.message == last) {
                    return;
                }
                if (message.message != kSocketMessage) {
                    ADD_FAILURE() << "unexpected message " << message.message;
                    return;
                }
                notes.push_back(noteOf(message));
            }
        };
        // Everything collected before the marker message counts as posted in the meantime.
        collectUntil(kMarkerMessage);
        char byte = 0;
        // Reading the byte lets the marker post a fresh FD_READ the next time settle() runs.
        EXPECT_EQ(receiveSocket(marker_, &byte, 1), 1);
        // The end message goes in behind anything already queued after the marker. Collecting up
        // to it keeps those leftovers from reaching a later next() call.
        postThreadMessage(currentThreadId(), kEndMessage, 0, 0);
        collectUntil(kEndMessage);
        return notes;
    }

    // A non-blocking socket registered for `events` whose connect to `to` is under way.
    SocketHandle startConnect(const Ipv4Endpoint& to, std::uint32_t events = kAllEvents) {
        const SocketHandle socket = own(createSocket(SocketKind::Stream));
        EXPECT_EQ(setSocketNonBlocking(socket, true), 0);
        EXPECT_EQ(selectSocketEvents(socket, window_, kSocketMessage, events), 0);
        // The connect must not finish at once, so FD_CONNECT and the events after it can only
        // arrive asynchronously.
        EXPECT_EQ(connectSocket(socket, to), SOCKET_ERROR);
        EXPECT_EQ(lastSocketError(), WSAEWOULDBLOCK);
        return socket;
    }

    // A connected client (its FD_CONNECT and FD_WRITE already taken) and the listener's end of it.
    std::pair<SocketHandle, SocketHandle> connectedPair() {
        // Both connect notes are consumed here, so the tests start with no pending notifications
        // for the client.
        const SocketHandle client = startConnect(listenAt_);
        const SocketHandle peer = own(acceptSocket(listener_, nullptr));
        EXPECT_EQ(next(), (Note{client, FD_CONNECT, 0}));
        EXPECT_EQ(next(), (Note{client, FD_WRITE, 0}));
        return {client, peer};
    }

    std::string receiveAll(SocketHandle socket) {
        std::string text;
        char buffer[256];
        long count = 0;
        // The loop stops on 0 (orderly close) or on any failure, including a would-block on a
        // non-blocking socket. Errors are not told apart.
        while ((count = receiveSocket(socket, buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(count));
        }
        return text;
    }

    WindowHandle window_ = 0;
    SocketHandle listener_ = INVALID_SOCKET;
    Ipv4Endpoint listenAt_;
    SocketHandle marker_ = INVALID_SOCKET;
    SocketHandle markerPeer_ = INVALID_SOCKET;
    std::vector<SocketHandle> owned_;
};

// Binding port 0 learns a free loopback port. Closing the probe leaves nothing listening there, so
// a connect to it is refused.
Ipv4Endpoint portWithoutListener() {
    const SocketHandle probe = createSocket(SocketKind::Stream);
    Ipv4Endpoint endpoint{loopbackAddress(), 0};
    EXPECT_EQ(bindSocket(probe, endpoint), 0);
    EXPECT_EQ(socketLocalName(probe, endpoint), 0);
    closeSocket(probe);
    return endpoint;
}

TEST_F(SocketNotifications, RefusedConnectPostsOneConnectWithTheErrorAndNothingAfterIt) {
    const SocketHandle client = startConnect(portWithoutListener());
    // A refused connect yields one FD_CONNECT carrying the error. settle() then confirms that no
    // FD_WRITE or FD_CLOSE follows.
    EXPECT_EQ(next(), (Note{client, FD_CONNECT, WSAECONNREFUSED}));
    EXPECT_THAT(settle(), IsEmpty());
}

TEST_F(SocketNotifications, ConnectPostsConnectThenWriteBeforeAnyRead) {
    const SocketHandle client = startConnect(listenAt_);
    const SocketHandle peer = own(acceptSocket(listener_, nullptr));
    ASSERT_EQ(sendSocket(peer, "hi", 2), 2); // data wait before the connect was noticed

    EXPECT_EQ(next(), (Note{client, FD_CONNECT, 0}));
    EXPECT_EQ(next(), (Note{client, FD_WRITE, 0}));
    // Even though the data arrived first, the order is connect, then write, then read.
    EXPECT_EQ(next(), (Note{client, FD_READ, 0}));
}

TEST_F(SocketNotifications, SocketsNeverConnectedAreNotWatched) {
    const SocketHandle idle = own(createSocket(SocketKind::Stream));
    // Registration succeeds on a socket that never connects, yet settle() finds nothing posted for
    // it.
    ASSERT_EQ(selectSocketEvents(idle, window_, kSocketMessage, kAllEvents), 0);
    EXPECT_THAT(settle(), IsEmpty());
}

TEST_F(SocketNotifications, ReadIsPostedOnceAndEnabledAgainOnlyByAReceive) {
    const auto [client, peer] = connectedPair();
    ASSERT_EQ(sendSocket(peer, "abc", 3), 3);
    EXPECT_EQ(next(), (Note{client, FD_READ, 0}));
    // A second send while the first data is unread must not post another FD_READ.
    ASSERT_EQ(sendSocket(peer, "def", 3), 3);
    EXPECT_THAT(settle(), IsEmpty());

    char byte = 0;
    ASSERT_EQ(receiveSocket(client, &byte, 1), 1); // five bytes still wait
    // A partial receive enables FD_READ again, and since bytes remain a new note is posted.
    EXPECT_EQ(next(), (Note{client, FD_READ, 0}));
    // After the full drain no data remains, so the receive's re-enabling posts nothing.
    EXPECT_EQ(receiveAll(client), "bcdef");
    EXPECT_THAT(settle(), IsEmpty());
}

TEST_F(SocketNotifications, CloseIsPostedOnceAfterTheUnreadDataAreDrained) {
    const auto [client, peer] = connectedPair();
    ASSERT_EQ(sendSocket(peer, "last words", 10), 10);
    ASSERT_EQ(closeSocket(peer), 0);
    EXPECT_EQ(next(), (Note{client, FD_READ, 0}));
    EXPECT_THAT(settle(), IsEmpty()); // no FD_CLOSE while data wait

    char buffer[64];
    ASSERT_EQ(receiveSocket(client, buffer, sizeof buffer), 10);
    // Only once all 10 bytes are read is the pending close posted.
    EXPECT_EQ(next(), (Note{client, FD_CLOSE, 0}));
    // A stale error is planted first, so the check after the zero-byte receive shows that the
    // receive resets it.
    setLastSocketError(WSAEWOULDBLOCK);
    EXPECT_EQ(receiveSocket(client, buffer, sizeof buffer), 0);
    EXPECT_EQ(lastSocketError(), 0); // the orderly close is reported as such, not with a stale error
    EXPECT_THAT(settle(), IsEmpty());
}

TEST_F(SocketNotifications, ResetIsReportedWithItsErrorAlsoWhenAReceiveSawItFirst) {
    // Each pass builds a fresh pair, and both orderings must end in FD_CLOSE with WSAECONNRESET.
    for (const bool receiveFirst : {false, true}) {
        SCOPED_TRACE(receiveFirst ? "a receive sees the reset first" : "the reset comes while idle");
        const auto [client, peer] = connectedPair();
        if (receiveFirst) {
            ASSERT_EQ(sendSocket(peer, "x", 1), 1);
            EXPECT_EQ(next(), (Note{client, FD_READ, 0}));
        }
        // A linger of 0 seconds makes the close send a reset instead of an orderly shutdown.
        ASSERT_EQ(setSocketLinger(peer, true, 0), 0);
        ASSERT_EQ(closeSocket(peer), 0);
        if (receiveFirst) {
            // With no events requested, poll still reports hang-up or error. It waits up to 10
            // seconds for the reset before the receive runs.
            pollfd hangup{client, 0, 0};
            ASSERT_EQ(poll(&hangup, 1, 10000), 1) << "the reset did not arrive";
            // The receive takes the data and meets the reset first, yet the later note must still
            // carry the error.
            receiveAll(client);
        }
        EXPECT_EQ(next(), (Note{client, FD_CLOSE, WSAECONNRESET}));
    }
}

TEST_F(SocketNotifications, WriteFollowsASendThatWouldBlockOnceThereIsRoomAgain) {
    const auto [client, peer] = connectedPair();
    const std::string chunk(64 * 1024, 'w');
    std::size_t sent = 0;
    long count = 0;
    // Sends 64 KiB chunks until sending would block, while sent keeps the total so the drain knows
    // when to stop.
    while ((count = sendSocket(client, chunk.data(), chunk.size())) > 0) {
        sent += static_cast<std::size_t>(count);
    }
    ASSERT_EQ(lastSocketError(), WSAEWOULDBLOCK);
    // No FD_WRITE may appear while the send buffers stay full.
    EXPECT_THAT(settle(), IsEmpty());

    // Draining on another thread lets this thread block in next() while room appears. The drain
    // stops after sent bytes or on a receive of 0 or less.
    std::thread drain([peer = peer, sent] {
        std::vector<char> buffer(64 * 1024);
        std::size_t received = 0;
        long got = 0;
        while (received < sent && (got = receiveSocket(peer, buffer.data(), buffer.size())) > 0) {
            received += static_cast<std::size_t>(got);
        }
    });
    EXPECT_EQ(next(), (Note{client, FD_WRITE, 0}));
    drain.join();
}

TEST_F(SocketNotifications, ReRegistrationPostsWriteWhileWritableAndReadWhileDataWait) {
    const auto [client, peer] = connectedPair();
    ASSERT_EQ(sendSocket(peer, "unread", 6), 6);
    EXPECT_EQ(next(), (Note{client, FD_READ, 0}));

    // Registering again makes the current state be checked anew: a writable socket gets FD_WRITE
    // and unread data gets FD_READ, in no fixed order.
    ASSERT_EQ(selectSocketEvents(client, window_, kSocketMessage, kRearmEvents), 0);
    const Note first = next();
    const Note second = next();
    EXPECT_THAT((std::vector<Note>{first, second}),
                UnorderedElementsAre(Note{client, FD_WRITE, 0}, Note{client, FD_READ, 0}));
    EXPECT_THAT(settle(), IsEmpty());
}

TEST_F(SocketNotifications, TurningNotificationsOffDropsTheSocketsQueuedMessages) {
    const SocketHandle client = startConnect(listenAt_);
    const SocketHandle peer = own(acceptSocket(listener_, nullptr));
    EXPECT_EQ(next(), (Note{client, FD_CONNECT, 0})); // its FD_WRITE now waits in the queue

    // An event mask of 0 turns the socket off. The queued FD_WRITE vanishes, and the later data
    // posts no FD_READ.
    ASSERT_EQ(selectSocketEvents(client, window_, kSocketMessage, 0), 0);
    ASSERT_EQ(sendSocket(peer, "ignored", 7), 7);
    EXPECT_THAT(settle(), IsEmpty());
}

TEST_F(SocketNotifications, AcceptIsPostedOnceAndEnabledAgainByAccepting) {
    const SocketHandle listening = listeningSocket();
    Ipv4Endpoint address;
    ASSERT_EQ(socketLocalName(listening, address), 0);
    ASSERT_EQ(setSocketNonBlocking(listening, true), 0);
    ASSERT_EQ(selectSocketEvents(listening, window_, kSocketMessage, kAllEvents), 0);
    for (int client = 0; client < 2; ++client) {
        // Both blocking connects complete against the backlog before anything is accepted.
        ASSERT_EQ(connectSocket(own(createSocket(SocketKind::Stream)), address), 0);
    }
    // Two waiting connections still give a single FD_ACCEPT.
    EXPECT_EQ(next(), (Note{listening, FD_ACCEPT, 0}));
    EXPECT_THAT(settle(), IsEmpty());

    Ipv4Endpoint peer;
    // The accept enables FD_ACCEPT again, and because a second connection waits, a new note
    // follows.
    own(acceptSocket(listening, &peer));
    EXPECT_EQ(peer.address, loopbackAddress());
    EXPECT_EQ(next(), (Note{listening, FD_ACCEPT, 0})); // the second client still waits
    own(acceptSocket(listening, nullptr));
    // After the last accept no further FD_ACCEPT is posted.
    EXPECT_THAT(settle(), IsEmpty());
}

TEST_F(SocketNotifications, ClosingASocketDropsItsQueuedMessages) {
    const SocketHandle client = startConnect(listenAt_);
    own(acceptSocket(listener_, nullptr));
    EXPECT_EQ(next(), (Note{client, FD_CONNECT, 0}));
    ASSERT_EQ(closeSocket(client), 0); // its FD_WRITE waited in the queue
    // A new socket may get the same descriptor at once; the old one's messages must not reach it.
    own(createSocket(SocketKind::Stream));
    EXPECT_THAT(settle(), IsEmpty());
}

TEST_F(SocketNotifications, RegistrationRefusesUnknownSocketsAndWindowsWithoutAQueue) {
    // A handle that is not a socket fails with WSAENOTSOCK.
    EXPECT_EQ(selectSocketEvents(INVALID_SOCKET, window_, kSocketMessage, kAllEvents), SOCKET_ERROR);
    EXPECT_EQ(lastSocketError(), WSAENOTSOCK);
    const SocketHandle socket = own(createSocket(SocketKind::Stream));
    // A target made through registerTarget instead of createWindow is refused with WSAEINVAL.
    const WindowHandle foreign = registerTarget([](auto...) {});
    EXPECT_EQ(selectSocketEvents(socket, foreign, kSocketMessage, kAllEvents), SOCKET_ERROR);
    EXPECT_EQ(lastSocketError(), WSAEINVAL);
    unregisterTarget(foreign);
}

TEST_F(SocketNotifications, RegistrationFromAnotherThreadReachesTheWindowsThread) {
    test_support::Log<Note> notes;
    std::promise<WindowHandle> made;
    // The window lives on a loop thread. Its procedure logs socket notes there, and the promise
    // hands the handle back to this thread.
    test_support::LoopThread owner([&] {
        made.set_value(createWindow(
            [&](WindowHandle, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
                if (message == kSocketMessage) {
                    notes.add(noteOf(Message{0, message, wParam, lParam}));
                }
                return std::intptr_t{0};
            }));
    });
    const WindowHandle window = made.get_future().get();

    const SocketHandle client = own(createSocket(SocketKind::Stream));
    ASSERT_EQ(setSocketNonBlocking(client, true), 0);
    // Registration happens on the test thread, yet the notes must reach the window's own thread in
    // connect, write, read order.
    ASSERT_EQ(selectSocketEvents(client, window, kSocketMessage, kAllEvents), 0);
    ASSERT_EQ(connectSocket(client, listenAt_), SOCKET_ERROR);
    const SocketHandle peer = own(acceptSocket(listener_, nullptr));
    // Waits for FD_CONNECT and FD_WRITE before the data is sent, so FD_READ is the third note.
    ASSERT_TRUE(notes.waitForCount(2));
    ASSERT_EQ(sendSocket(peer, "z", 1), 1);
    ASSERT_TRUE(notes.waitForCount(3));
    EXPECT_THAT(notes.values(), ElementsAre(Note{client, FD_CONNECT, 0}, Note{client, FD_WRITE, 0},
                                            Note{client, FD_READ, 0}));
}

} // namespace
