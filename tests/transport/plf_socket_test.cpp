/*
 * Checks the socket record layer. It covers the mapping of socket errors to result codes and the
 * rules by which Alloc and Create tell an empty pointer, a record without a socket and a record
 * holding one apart. It also covers blocking and non-blocking TCP, UDP with sender addresses, port
 * byte order, and the class-made socket object that wraps one record. Records are kept in
 * socket_test::Record holders. A Listener binds and listens on an ephemeral loopback port and
 * records the port the system chose.
 */
#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/kernel/tz_smart_ptr.h"
#include "hivemesh/transport/platform/cp_socket.h"
#include "hivemesh/transport/platform/plf_socket.h"
#include "hivemesh/transport/platform/plf_transport_classes.h"
#include "tests/transport/socket_record.h"

#include <gmock/gmock.h>
#include <string>
#include <unistd.h>

namespace {

using socket_test::kLoopback;
using socket_test::Record;

// A blocking TCP listener on an ephemeral loopback port.
struct Listener {
    Record socket;
    // Port 0 asks the system for a free port; the constructor replaces it with the one actually
    // bound.
    cpAddress address{kLoopback, 0};

    Listener() {
        EXPECT_EQ(plf_Socket_Create(&socket.record, PLF_SOCKET_TCP), PLF_S_OK);
        EXPECT_EQ(plf_Socket_Bind(socket.record, address), PLF_S_OK);
        EXPECT_EQ(plf_Socket_Listen(socket.record), PLF_S_OK);
        port::Ipv4Endpoint local;
        port::socketLocalName(socket->hSocket, local);
        address.port = local.port;
    }
};

TEST(PlfSocket, MapsWinsockErrorsToResultCodes) {
    const struct {
        int error;
        tzResult code;
    } cases[] = {
        {port::WSAEWOULDBLOCK, 0x8022000A},
        {port::WSAEINPROGRESS, 0x80220009},
        {port::WSAEALREADY, 0x80220006},
        {port::WSAENOTSOCK, 0x80220004},
        {port::WSAENOBUFS, 0x80220008},
        {port::WSAECONNREFUSED, 0x80220005},
        {0, 0x80200000},
        {port::WSAETIMEDOUT, 0x80200000},
        {port::WSAECONNRESET, 0x80200000},
    };
    // Each error is checked twice, passed directly and set as the last socket error, so both
    // routes must agree. Six errors have codes of their own; 0, a timeout and a reset all fall to
    // 0x80200000.
    for (const auto& c : cases) {
        EXPECT_EQ(plf_Socket_MapErrorCode(c.error), c.code) << c.error;
        port::setLastSocketError(c.error);
        EXPECT_EQ(plf_Socket_MapError(), c.code) << c.error;
    }
}

TEST(PlfSocket, AllocAndCreateTellEmptyFailedAndHeldRecordsApart) {
    Record record;
    // A null record pointer is reported as no record, unlike a record without a socket below.
    EXPECT_EQ(plf_Socket_IsValid(nullptr), PLF_E_NOSOCKETRECORD);

    ASSERT_EQ(plf_Socket_Alloc(&record.record), PLF_S_OK);
    ASSERT_NE(record.record, nullptr);
    // An allocated record holds no socket yet, so it is reported as an invalid socket rather than
    // a missing record.
    EXPECT_EQ(plf_Socket_IsValid(record.record), PLF_E_INVALIDSOCKET);
    // A new record is attached to no slot: detaching it names none, so no slot's context is let go.
    std::uint32_t slot = 0;
    EXPECT_EQ(plf_Socket_SelectOff(nullptr, record.record, &slot), PLF_E_FAIL);
    EXPECT_EQ(slot, 0xFFFFFFFFu);
    // A record without a socket yet is reported as such, and Create fills that same record.
    EXPECT_EQ(plf_Socket_Alloc(&record.record), PLF_E_FAIL);
    plfSocket* const allocated = record.record;
    ASSERT_EQ(plf_Socket_Create(&record.record, PLF_SOCKET_UDP), PLF_S_OK);
    // Create fills the record already in the holder instead of replacing it.
    EXPECT_EQ(record.record, allocated);
    EXPECT_EQ(record->kind, PLF_SOCKET_UDP);
    EXPECT_EQ(plf_Socket_IsValid(record.record), PLF_S_OK);

    // A record that already holds a socket keeps it; Create hands the code back unchanged.
    const port::SocketHandle held = record->hSocket;
    EXPECT_EQ(plf_Socket_Alloc(&record.record), PLF_E_SOCKETEXISTS);
    EXPECT_EQ(plf_Socket_Create(&record.record, PLF_SOCKET_TCP), PLF_E_SOCKETEXISTS);
    EXPECT_EQ(record->hSocket, held);
    EXPECT_EQ(record->kind, PLF_SOCKET_UDP);

    // A kind without a socket type frees the record and empties the holder.
    Record unknownKind;
    EXPECT_EQ(plf_Socket_Create(&unknownKind.record, 2), PLF_E_NOSOCKETRECORD);
    // On that failure the holder is set to null as well.
    EXPECT_EQ(unknownKind.record, nullptr);
}

TEST(PlfSocket, ASocketOnDescriptorZeroCountsAsHeld) {
    ::close(0); // the lowest free descriptor goes to the next socket
    Listener listener;
    // Handle 0 must count as a held socket, so 0 cannot serve as the empty marker.
    ASSERT_EQ(listener.socket->hSocket, 0);
    EXPECT_EQ(plf_Socket_IsValid(listener.socket.record), PLF_S_OK);
    EXPECT_EQ(plf_Socket_Alloc(&listener.socket.record), PLF_E_SOCKETEXISTS);

    Record client;
    ASSERT_EQ(plf_Socket_Create(&client.record, PLF_SOCKET_TCP), PLF_S_OK);
    // A blocking connect completes against the listening backlog before any accept.
    ASSERT_EQ(plf_Socket_Connect(client.record, listener.address), PLF_S_OK);
    Record accepted;
    ASSERT_EQ(plf_Socket_Alloc(&accepted.record), PLF_S_OK);
    EXPECT_EQ(plf_Socket_Accept(listener.socket.record, nullptr, accepted.record), PLF_S_OK);
}

TEST(PlfSocket, StreamCarriesDataAndAClosedConnectionIsAFailedReceive) {
    Listener listener;
    // A peer without the abortive close of the records, so that its close is an orderly one.
    const port::SocketHandle orderlyPeer = port::createSocket(port::SocketKind::Stream);
    ASSERT_EQ(port::connectSocket(orderlyPeer, port::Ipv4Endpoint{kLoopback, listener.address.port}), 0);
    Record server;
    ASSERT_EQ(plf_Socket_Alloc(&server.record), PLF_S_OK);
    cpAddress peer;
    ASSERT_EQ(plf_Socket_Accept(listener.socket.record, &peer, server.record), PLF_S_OK);
    port::Ipv4Endpoint peerLocal;
    port::socketLocalName(orderlyPeer, peerLocal);
    EXPECT_EQ(peer.ip, kLoopback);
    // The address that Accept reports is the peer's own local endpoint.
    EXPECT_EQ(peer.port, peerLocal.port);

    std::uint32_t count = 0;
    ASSERT_EQ(port::sendSocket(orderlyPeer, "hello", 5), 5);
    port::closeSocket(orderlyPeer);
    char buffer[16] = {};
    ASSERT_EQ(plf_Socket_Recv(server.record, buffer, sizeof buffer, &count), PLF_S_OK);
    EXPECT_EQ(std::string(buffer, count), "hello");
    // After the data, the orderly close makes the receive fail with count 0.
    EXPECT_EQ(plf_Socket_Recv(server.record, buffer, sizeof buffer, &count), PLF_E_FAIL);
    EXPECT_EQ(count, 0u);

    // A record closes abortively: its peer's receive fails with a reset.
    Record client;
    ASSERT_EQ(plf_Socket_Create(&client.record, PLF_SOCKET_TCP), PLF_S_OK);
    ASSERT_EQ(plf_Socket_Connect(client.record, listener.address), PLF_S_OK);
    Record accepted;
    ASSERT_EQ(plf_Socket_Alloc(&accepted.record), PLF_S_OK);
    ASSERT_EQ(plf_Socket_Accept(listener.socket.record, nullptr, accepted.record), PLF_S_OK);
    plf_Socket_Close(accepted.record);
    accepted.record = nullptr;
    EXPECT_EQ(plf_Socket_Recv(client.record, buffer, sizeof buffer, &count), PLF_E_FAIL);
    // After the abortive close the receive also fails, but count becomes 0xFFFFFFFF; count is what
    // tells a reset from an orderly close.
    EXPECT_EQ(count, 0xFFFFFFFFu);
}

TEST(PlfSocket, NonBlockingOperationsAnswerWouldBlock) {
    Listener listener;
    ASSERT_EQ(plf_Socket_SetNonBlocking(listener.socket.record), PLF_S_OK);
    Record nothingWaiting;
    ASSERT_EQ(plf_Socket_Alloc(&nothingWaiting.record), PLF_S_OK);
    // With nothing pending, a non-blocking accept would block; without a target record it fails
    // before that.
    EXPECT_EQ(plf_Socket_Accept(listener.socket.record, nullptr, nothingWaiting.record), PLF_E_WOULDBLOCK);
    EXPECT_EQ(plf_Socket_Accept(listener.socket.record, nullptr, nullptr), PLF_E_NOSOCKETRECORD);

    Record client;
    ASSERT_EQ(plf_Socket_Create(&client.record, PLF_SOCKET_TCP), PLF_S_OK);
    ASSERT_EQ(plf_Socket_SetNonBlocking(client.record), PLF_S_OK);
    EXPECT_EQ(plf_Socket_Connect(client.record, listener.address), PLF_E_WOULDBLOCK);
    // The connect is still pending, yet the record already stores the target endpoint.
    EXPECT_EQ(client->address, (port::Ipv4Endpoint{kLoopback, listener.address.port}));
}

TEST(PlfSocket, DatagramsCarryTheirSender) {
    Record receiver;
    Record sender;
    ASSERT_EQ(plf_Socket_Create(&receiver.record, PLF_SOCKET_UDP), PLF_S_OK);
    ASSERT_EQ(plf_Socket_Create(&sender.record, PLF_SOCKET_UDP), PLF_S_OK);
    ASSERT_EQ(plf_Socket_Bind(receiver.record, cpAddress{kLoopback, 0}), PLF_S_OK);
    ASSERT_EQ(plf_Socket_Bind(sender.record, cpAddress{kLoopback, 0}), PLF_S_OK);
    port::Ipv4Endpoint receiverLocal;
    port::Ipv4Endpoint senderLocal;
    port::socketLocalName(receiver->hSocket, receiverLocal);
    port::socketLocalName(sender->hSocket, senderLocal);

    std::uint32_t count = 0;
    // Both sockets are bound to known ports so that the receiver can check the sender's port.
    ASSERT_EQ(plf_Socket_SendTo(sender.record, "ping", 4, cpAddress{kLoopback, receiverLocal.port}, &count),
              PLF_S_OK);
    char buffer[8] = {};
    cpAddress from;
    ASSERT_EQ(plf_Socket_RecvFrom(receiver.record, buffer, sizeof buffer, &from, &count), PLF_S_OK);
    EXPECT_EQ(std::string(buffer, count), "ping");
    EXPECT_EQ(from.ip, kLoopback);
    EXPECT_EQ(from.port, senderLocal.port);

    EXPECT_EQ(plf_Socket_SetOption(sender.record, 0), PLF_S_OK);
    // Option 0 is accepted and option 1 fails.
    EXPECT_EQ(plf_Socket_SetOption(sender.record, 1), PLF_E_FAIL);
    EXPECT_EQ(plf_Socket_SendTo(nullptr, "x", 1, from, &count), PLF_E_NOSOCKETRECORD);
    EXPECT_EQ(plf_Socket_RecvFrom(nullptr, buffer, sizeof buffer, nullptr, &count), PLF_E_NOSOCKETRECORD);
}

TEST(PlfSocket, PortConversionsSwapToNetworkOrder) {
    const std::uint16_t network = plf_Htons(0x1234);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&network);
    // 0x1234 in network order puts the high byte 0x12 first in memory, whatever the host order;
    // Ntohs reverses it.
    EXPECT_EQ(bytes[0], 0x12);
    EXPECT_EQ(bytes[1], 0x34);
    EXPECT_EQ(plf_Ntohs(network), 0x1234);
}

TEST(CpCSocket, MadeByClassIdAcceptsIntoANewRecord) {
    ASSERT_TRUE(plf_RegisterTransportClasses());
    tzSmartPtr holder;
    ASSERT_TRUE(holder.CreateInstance(CLSID_cpCSocket));
    cpCSocket* const socket = holder.As<cpCSocket>();

    std::uint32_t count = 0;
    // Before Create the object has no record, so Send reports none.
    EXPECT_EQ(socket->Send("x", 1, &count), PLF_E_NOSOCKETRECORD);
    ASSERT_EQ(socket->Create(PLF_SOCKET_TCP), PLF_S_OK);
    EXPECT_EQ(socket->Create(PLF_SOCKET_TCP), PLF_E_SOCKETEXISTS);
    ASSERT_EQ(socket->Bind(cpAddress{kLoopback, 0}), PLF_S_OK);
    ASSERT_EQ(socket->Listen(), PLF_S_OK);
    port::Ipv4Endpoint local;
    port::socketLocalName(socket->GetRecord()->hSocket, local);

    Record client;
    ASSERT_EQ(plf_Socket_Create(&client.record, PLF_SOCKET_TCP), PLF_S_OK);
    ASSERT_EQ(plf_Socket_Connect(client.record, cpAddress{kLoopback, local.port}), PLF_S_OK);
    Record accepted;
    cpAddress peer;
    // Accept puts the connection into a new record in the given holder and fills in the peer
    // address.
    ASSERT_EQ(socket->Accept(&accepted.record, &peer), PLF_S_OK);
    ASSERT_NE(accepted.record, nullptr);
    EXPECT_EQ(plf_Socket_IsValid(accepted.record), PLF_S_OK);
    EXPECT_EQ(peer.ip, kLoopback);

    // A failed accept leaves no record behind.
    ASSERT_EQ(plf_Socket_SetNonBlocking(socket->GetRecord()), PLF_S_OK);
    plfSocket* none = nullptr;
    // The listener, now non-blocking, has nothing pending.
    EXPECT_EQ(socket->Accept(&none, &peer), PLF_E_WOULDBLOCK);
    EXPECT_EQ(none, nullptr);

    EXPECT_EQ(socket->Close(), PLF_S_OK);
    // Close releases the record, so the object has none and later calls report no record.
    EXPECT_EQ(socket->GetRecord(), nullptr);
    EXPECT_EQ(socket->Listen(), PLF_E_NOSOCKETRECORD);
}

} // namespace
