/*
 * Exercises the port socket layer over loopback. Listener binds a stream socket to a port the
 * system picks and reads the chosen address back; tests connect to it, compare the addresses each
 * end reports and move bytes. A table of failing calls checks that each returns SOCKET_ERROR and
 * leaves the expected WSA number in lastSocketError. Further tests check that a datagram arrives
 * with its sender's bound address, and that a socket given descriptor 0 works and is named by its
 * select notifications.
 */
#include "port/async_select.h"
#include "port/socket.h"
#include "tests/port/message_loop_support.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace port;

struct Listener {
    // Port 0 lets the system choose. socketLocalName writes the real port into address, which is
    // what tests connect to. Members are initialised before this body runs, so socket already
    // exists here.
    Listener() {
        EXPECT_EQ(bindSocket(socket, Ipv4Endpoint{loopbackAddress(), 0}), 0);
        EXPECT_EQ(listenSocket(socket, 5), 0);
        EXPECT_EQ(socketLocalName(socket, address), 0);
    }
    ~Listener() { closeSocket(socket); }

    SocketHandle socket = createSocket(SocketKind::Stream);
    Ipv4Endpoint address;
};

TEST(Sockets, AcceptAndNamesAgreeOnBothEnds) {
    Listener listener;
    const SocketHandle client = createSocket(SocketKind::Stream);
    // This blocking connect succeeds before any accept, because the listening socket queues the
    // connection in its backlog.
    ASSERT_EQ(connectSocket(client, listener.address), 0);
    Ipv4Endpoint seenByListener;
    const SocketHandle accepted = acceptSocket(listener.socket, &seenByListener);
    ASSERT_NE(accepted, INVALID_SOCKET);

    Ipv4Endpoint clientLocal;
    Ipv4Endpoint clientPeer;
    Ipv4Endpoint acceptedPeer;
    ASSERT_EQ(socketLocalName(client, clientLocal), 0);
    ASSERT_EQ(socketPeerName(client, clientPeer), 0);
    ASSERT_EQ(socketPeerName(accepted, acceptedPeer), 0);
    EXPECT_EQ(clientPeer, listener.address);
    // The listener sees the client's own local address as the peer, both through acceptSocket's
    // out-parameter and through socketPeerName.
    EXPECT_EQ(seenByListener, clientLocal);
    EXPECT_EQ(acceptedPeer, clientLocal);

    ASSERT_EQ(sendSocket(client, "ping", 4), 4);
    char buffer[8] = {};
    ASSERT_EQ(receiveSocket(accepted, buffer, sizeof buffer), 4);
    EXPECT_STREQ(buffer, "ping");
    closeSocket(client);
    closeSocket(accepted);
}

TEST(Sockets, FailuresLeaveTheWinsockNumberAsTheLastError) {
    Listener listener;
    const SocketHandle client = createSocket(SocketKind::Stream);
    ASSERT_EQ(connectSocket(client, listener.address), 0);
    const SocketHandle accepted = acceptSocket(listener.socket, nullptr);
    // Non-blocking mode makes a receive with no data fail at once with WSAEWOULDBLOCK instead of
    // waiting.
    ASSERT_EQ(setSocketNonBlocking(accepted, true), 0);
    const SocketHandle spare = createSocket(SocketKind::Stream);
    Ipv4Endpoint nobody{loopbackAddress(), 0};
    {
        // Binding a throwaway socket to port 0 and reading its name gives a port the system just
        // handed out. Closing it leaves nothing listening there, so a connect to nobody is
        // refused.
        const SocketHandle probe = createSocket(SocketKind::Stream);
        ASSERT_EQ(bindSocket(probe, nobody), 0);
        ASSERT_EQ(socketLocalName(probe, nobody), 0);
        closeSocket(probe);
    }

    char buffer[4];
    const struct {
        const char* what;
        std::function<long()> call;
        int error;
    } cases[] = {
        {"blocking connect to a closed port", [&] { return long{connectSocket(spare, nobody)}; },
         WSAECONNREFUSED},
        {"receive with nothing to read", [&] { return receiveSocket(accepted, buffer, sizeof buffer); },
         WSAEWOULDBLOCK},
        {"connect a connected socket", [&] { return long{connectSocket(client, listener.address)}; },
         WSAEISCONN},
        {"bind an address in use", [&] { return long{bindSocket(spare, listener.address)}; }, WSAEADDRINUSE},
        {"send on no socket", [] { return sendSocket(INVALID_SOCKET, "x", 1); }, WSAENOTSOCK},
        {"close no socket", [] { return long{closeSocket(INVALID_SOCKET)}; }, WSAENOTSOCK},
    };
    for (const auto& failure : cases) {
        SCOPED_TRACE(failure.what);
        // Clearing the error first makes sure each check sees the error set by this case's call,
        // not one left over from an earlier case.
        setLastSocketError(0);
        EXPECT_EQ(failure.call(), SOCKET_ERROR);
        EXPECT_EQ(lastSocketError(), failure.error);
    }
    closeSocket(spare);
    closeSocket(client);
    closeSocket(accepted);
}

TEST(Sockets, DatagramsCarryTheSendersAddress) {
    const SocketHandle receiver = createSocket(SocketKind::Datagram);
    const SocketHandle sender = createSocket(SocketKind::Datagram);
    Ipv4Endpoint receiverAddress{loopbackAddress(), 0};
    Ipv4Endpoint senderAddress{loopbackAddress(), 0};
    ASSERT_EQ(bindSocket(receiver, receiverAddress), 0);
    ASSERT_EQ(bindSocket(sender, senderAddress), 0);
    ASSERT_EQ(socketLocalName(receiver, receiverAddress), 0);
    ASSERT_EQ(socketLocalName(sender, senderAddress), 0);
    ASSERT_EQ(setSocketBroadcast(sender, true), 0);

    ASSERT_EQ(sendSocketTo(sender, "dgram", 5, receiverAddress), 5);
    char buffer[16] = {};
    Ipv4Endpoint from;
    ASSERT_EQ(receiveSocketFrom(receiver, buffer, sizeof buffer, &from), 5);
    EXPECT_STREQ(buffer, "dgram");
    // from can match senderAddress only because the sender was bound and its name read back before
    // sending.
    EXPECT_EQ(from, senderAddress);
    closeSocket(receiver);
    closeSocket(sender);
}

// Descriptor 0 is an ordinary descriptor on Linux: a socket that gets it is a real socket, and its
// notifications name it.
TEST(Sockets, DescriptorZeroIsAValidSocket) {
    Listener listener;
    // Closing standard input frees descriptor 0, and new descriptors take the lowest free number,
    // so the next socket gets 0.
    ASSERT_EQ(close(0), 0);
    const SocketHandle socket = createSocket(SocketKind::Stream);
    ASSERT_EQ(socket, 0);
    EXPECT_NE(socket, INVALID_SOCKET);

    constexpr std::uint32_t kSocketMessage = WM_USER + 10;
    const WindowHandle window = createWindow([](auto...) -> std::intptr_t { return 0; });
    ASSERT_EQ(setSocketNonBlocking(socket, true), 0);
    // The FD_CONNECT notification is requested before the non-blocking connect starts, so its
    // completion posts kSocketMessage to window.
    ASSERT_EQ(selectSocketEvents(socket, window, kSocketMessage, FD_CONNECT), 0);
    connectSocket(socket, listener.address);
    const Message message = test_support::nextMessage();
    EXPECT_EQ(message.message, kSocketMessage);
    // wParam carries the socket handle. Its value of 0 shows that descriptor 0 is named as a
    // socket rather than treated as no socket.
    EXPECT_EQ(message.wParam, 0u);
    EXPECT_EQ(selectEvent(message.lParam), FD_CONNECT);
    EXPECT_EQ(selectError(message.lParam), 0);
    closeSocket(socket);
}

} // namespace
