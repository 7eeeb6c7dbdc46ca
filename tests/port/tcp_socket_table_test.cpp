/*
 * Tests the reader of the kernel's TCP socket table. parseTcpSocketRow turns one text line, laid
 * out under kHeading, into a TcpSocketRow, and rejects the heading and malformed lines.
 * findTcpSocketRow picks the row that a predicate accepts out of whole text. A TcpSocketTable,
 * built once, then answers queries about a live loopback connection and its listener as they
 * change, and programHoldsSocket is checked against the listener's inode.
 */
#include "port/socket.h"
#include "port/socket_holder.h"
#include "port/tcp_socket_table.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace port;
using testing::Optional;

// The heading line above the rows; it must parse as no row.
constexpr char kHeading[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode";

TEST(TcpSocketTable, RowsAsTheKernelWritesThemAndLinesThatAreNone) {
    // Fields are local endpoint, remote endpoint, state, uid and inode. Ports appear in hex as the
    // row text carries them: 0x947E is 38014 and 0xC350 is 50000.
    const TcpSocketRow listener{{loopbackAddress(), 0x947E}, {0, 0}, kTcpStateListen, 1000, 53412};
    const TcpSocketRow accepted{{loopbackAddress(), 0x947E}, {loopbackAddress(), 0xC350}, 1, 65534, 0};
    // In this row, 0100007F:947E is the local endpoint and 0A the listen state. The uid is 1000
    // and the inode 53412; the columns after the inode are ignored.
    const std::string row =
        "   0: 0100007F:947E 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000"
        "        0 53412 1 0000000000000000 100 0 0 10 0";
    // The rejected lines pin the format down. An address needs exactly eight hex digits and a port
    // exactly four. The uid must be unsigned and fit 32 bits, so 4294967296 fails. The inode and
    // the "N:" slot prefix are required, and a valid row padded to over 600 characters is refused
    // for its length.
    const struct {
        const char* what;
        std::string line;
        std::optional<TcpSocketRow> expected;
    } cases[] = {
        {"listener", row, listener},
        {"accepted, not yet taken",
         "  12: 0100007F:947E 0100007F:C350 01 00000000:00000000 00:00000000 00000000 65534        0 0 1 "
         "0000000000000000 20 4 30 10 -1",
         accepted},
        {"heading", kHeading, std::nullopt},
        {"empty", "", std::nullopt},
        {"short address", "   0: 100007F:947E 00000000:0000 0A 0:0 00:0 0 1000 0 53412", std::nullopt},
        {"port of five digits", "   0: 0100007F:0947E 00000000:0000 0A 0:0 00:0 0 1000 0 53412",
         std::nullopt},
        {"not hexadecimal", "   0: 0100007G:947E 00000000:0000 0A 0:0 00:0 0 1000 0 53412", std::nullopt},
        {"signed uid", "   0: 0100007F:947E 00000000:0000 0A 0:0 00:0 0 -1 0 53412", std::nullopt},
        {"uid past 32 bits", "   0: 0100007F:947E 00000000:0000 0A 0:0 00:0 0 4294967296 0 53412",
         std::nullopt},
        {"no inode", "   0: 0100007F:947E 00000000:0000 0A 0:0 00:0 0 1000 0", std::nullopt},
        {"no slot", "0100007F:947E 00000000:0000 0A 0:0 00:0 0 1000 0 53412 1", std::nullopt},
        {"too long", row + std::string(600, ' '), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parseTcpSocketRow(c.line), c.expected);
    }
    // Given the heading and one row as whole text, findTcpSocketRow skips the heading and returns
    // the row the predicate accepts.
    EXPECT_THAT(findTcpSocketRow(std::string(kHeading) + "\n" + row + "\n",
                                 [](const TcpSocketRow& found) { return found.uid == 1000; }),
                Optional(listener));
}

// A real loopback connection: each end finds the other end's socket, with this process's user as the
// owner, and the listener's row names the listening socket's inode. One table, kept open, sees each change.
TEST(TcpSocketTable, BothEndsOfALoopbackConnectionAndItsListener) {
    const SocketHandle listening = createSocket(SocketKind::Stream);
    ASSERT_EQ(bindSocket(listening, Ipv4Endpoint{loopbackAddress(), 0}), 0);
    ASSERT_EQ(listenSocket(listening, 4), 0);
    Ipv4Endpoint listenerAddress;
    ASSERT_EQ(socketLocalName(listening, listenerAddress), 0);
    const SocketHandle client = createSocket(SocketKind::Stream);
    ASSERT_EQ(connectSocket(client, listenerAddress), 0);
    Ipv4Endpoint clientLocal;
    ASSERT_EQ(socketLocalName(client, clientLocal), 0);

    // Not accepted yet: the server's end belongs to the listener's owner, and no process holds it.
    const TcpSocketTable table;
    // Arguments are the known end's own address, then its remote address. The result is the socket
    // at the other end, here the server's end as seen from the client's address pair.
    std::optional<TcpSocketRow> serverEnd = table.findConnectionPeer(clientLocal, listenerAddress);
    ASSERT_TRUE(serverEnd);
    EXPECT_EQ(serverEnd->uid, geteuid());
    EXPECT_EQ(serverEnd->inode, 0u);

    const SocketHandle accepted = acceptSocket(listening, nullptr);
    ASSERT_NE(accepted, INVALID_SOCKET);
    struct stat acceptedStatus {};
    ASSERT_EQ(fstat(accepted, &acceptedStatus), 0);
    // The same table, queried again after the accept, now gives the accepted socket's inode and
    // the established state.
    serverEnd = table.findConnectionPeer(clientLocal, listenerAddress);
    ASSERT_TRUE(serverEnd);
    EXPECT_EQ(serverEnd->inode, acceptedStatus.st_ino);
    EXPECT_EQ(serverEnd->state, kTcpStateEstablished);

    struct stat clientStatus {};
    ASSERT_EQ(fstat(client, &clientStatus), 0);
    const std::optional<TcpSocketRow> clientEnd = table.findConnectionPeer(listenerAddress, clientLocal);
    ASSERT_TRUE(clientEnd);
    EXPECT_EQ(clientEnd->inode, clientStatus.st_ino);
    EXPECT_EQ(clientEnd->uid, geteuid());

    struct stat listenerStatus {};
    ASSERT_EQ(fstat(listening, &listenerStatus), 0);
    // The listener is found by port alone; this test binds it to the loopback address.
    const std::optional<TcpSocketRow> listener = table.findLoopbackListener(listenerAddress.port);
    ASSERT_TRUE(listener);
    EXPECT_EQ(listener->inode, listenerStatus.st_ino);

    // This test program holds the listener; another program does not, nor does any hold inode 0.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_TRUE(programHoldsSocket(self, listenerStatus.st_ino));
    EXPECT_FALSE(programHoldsSocket("/bin/sh", listenerStatus.st_ino));
    EXPECT_FALSE(programHoldsSocket(self, 0));

    closeSocket(accepted);
    closeSocket(client);
    closeSocket(listening);
    // Once the listener is closed, a lookup by the same port finds nothing.
    EXPECT_FALSE(table.findLoopbackListener(listenerAddress.port));
}

} // namespace
