#include "port/socket_holder.h"
#include "port/tcp_socket_query.h"
#include "port/unique_fd.h"
#include "tests/support/tcp_socket_answer_bytes.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gmock/gmock.h>
#include <grp.h>
#include <netinet/in.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace port;
using test_support::EndMessage;
using test_support::ErrorMessage;
using test_support::NetlinkMessage;
using test_support::SocketMessage;

// A socket address of `family` for the text `address` and `port`.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
};

SocketAddress AddressOf(int family, const char* address, std::uint16_t port) {
    SocketAddress out;
    if (family == AF_INET) {
        auto* ipv4 = reinterpret_cast<sockaddr_in*>(&out.storage);
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(port);
        inet_pton(AF_INET, address, &ipv4->sin_addr);
        out.length = sizeof *ipv4;
    } else {
        auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(port);
        inet_pton(AF_INET6, address, &ipv6->sin6_addr);
        out.length = sizeof *ipv6;
    }
    return out;
}

UniqueFd Listen(int family, const char* address) {
    UniqueFd fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const SocketAddress local = AddressOf(family, address, 0);
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&local.storage), local.length) != 0 ||
        listen(fd.get(), 4) != 0) {
        return UniqueFd();
    }
    return fd;
}

std::uint16_t PortOf(const UniqueFd& fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return address.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port)
                                        : ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
}

UniqueFd Connect(int family, const char* address, std::uint16_t port) {
    UniqueFd fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const SocketAddress remote = AddressOf(family, address, port);
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&remote.storage), remote.length) != 0) {
        return UniqueFd();
    }
    return fd;
}

std::uint32_t InodeOf(const UniqueFd& fd) {
    struct stat status {};
    fstat(fd.get(), &status);
    return static_cast<std::uint32_t>(status.st_ino);
}

// The socket at the other end of the connection `fd`, as the kernel names it.
std::optional<TcpSocketFacts> OtherEnd(const TcpSocketQuery& query, const UniqueFd& fd) {
    const std::optional<TcpConnectionEnds> ends = tcpConnectionEnds(fd.get());
    return ends ? query.findConnectionPeer(ends->local, ends->remote) : std::nullopt;
}

// A real loopback connection in each family, the client of one listening at ::ffff:127.0.0.1 included (an
// AF_INET6 socket connected to the IPv4 listener): each end finds the other end's socket, with this
// process's user as the owner and the socket's inode; before the accept the server's end is known but held
// by no process. One query, kept open, answers each question.
TEST(TcpSocketQuery, EachEndOfALoopbackConnectionFindsTheOtherEndInEveryFamily) {
    struct Case {
        const char* what;
        int listenerFamily;
        const char* listenerAddress;
        int clientFamily;
        const char* connectTo;
    };
    const Case cases[] = {
        {"IPv4", AF_INET, "127.0.0.1", AF_INET, "127.0.0.1"},
        {"an IPv6 client of an IPv4 listener, at ::ffff:127.0.0.1", AF_INET, "127.0.0.1", AF_INET6,
         "::ffff:127.0.0.1"},
        {"IPv6", AF_INET6, "::1", AF_INET6, "::1"},
    };
    const TcpSocketQuery query;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const UniqueFd listening = Listen(c.listenerFamily, c.listenerAddress);
        ASSERT_TRUE(listening.valid());
        const UniqueFd client = Connect(c.clientFamily, c.connectTo, PortOf(listening));
        ASSERT_TRUE(client.valid());

        std::optional<TcpSocketFacts> serverEnd = OtherEnd(query, client);
        ASSERT_TRUE(serverEnd);
        EXPECT_EQ(serverEnd->uid, geteuid());
        EXPECT_EQ(serverEnd->inode, 0u);

        const UniqueFd accepted(accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_TRUE(accepted.valid());
        serverEnd = OtherEnd(query, client);
        ASSERT_TRUE(serverEnd);
        EXPECT_EQ(serverEnd->inode, InodeOf(accepted));
        EXPECT_EQ(serverEnd->state, kTcpStateEstablished);

        const std::optional<TcpSocketFacts> clientEnd = OtherEnd(query, accepted);
        ASSERT_TRUE(clientEnd);
        EXPECT_EQ(clientEnd->uid, geteuid());
        EXPECT_EQ(clientEnd->inode, InodeOf(client));
        EXPECT_EQ(clientEnd->state, kTcpStateEstablished);
        EXPECT_EQ(clientEnd->local, tcpConnectionEnds(accepted.get())->remote);
    }
}

// The other end of a connection that no process holds any more gives no owner to serve: a client that
// reset its connection is gone from the kernel, one that closed it lingers held by nobody (inode 0).
TEST(TcpSocketQuery, AClientThatWentAwayIsHeldByNoProcess) {
    struct Case {
        const char* what;
        bool reset;
    };
    const Case cases[] = {{"reset", true}, {"closed", false}};
    const TcpSocketQuery query;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const UniqueFd listening = Listen(AF_INET, "127.0.0.1");
        UniqueFd client = Connect(AF_INET, "127.0.0.1", PortOf(listening));
        const UniqueFd accepted(accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_TRUE(accepted.valid());
        const std::optional<TcpConnectionEnds> ends = tcpConnectionEnds(accepted.get());
        ASSERT_TRUE(ends);
        if (c.reset) {
            const linger immediately{1, 0};
            setsockopt(client.get(), SOL_SOCKET, SO_LINGER, &immediately, sizeof immediately);
        }
        client.reset();

        const std::optional<TcpSocketFacts> gone = query.findConnectionPeer(ends->local, ends->remote);
        if (c.reset) {
            EXPECT_FALSE(gone);
        } else {
            EXPECT_TRUE(!gone || gone->inode == 0);
        }
    }
    // A port that no socket of this machine uses.
    const UniqueFd unused = Listen(AF_INET, "127.0.0.1");
    const TcpEndpoint nobody = tcpEndpointOf({loopbackAddress(), PortOf(unused)});
    EXPECT_FALSE(query.find(nobody, tcpEndpointOf({loopbackAddress(), 1})));
}

// A client of another user (a forked child that dropped to "nobody" before it made its socket): the kernel
// names that user as the owner of the client's end.
TEST(TcpSocketQuery, AnotherUsersClientIsNamedWithItsOwner) {
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || nobody == nullptr) {
        GTEST_SKIP() << "needs root and the user nobody to connect as another user";
    }
    const passwd user = *nobody;
    const UniqueFd listening = Listen(AF_INET, "127.0.0.1");
    const std::uint16_t port = PortOf(listening);
    int connected[2];
    int release[2];
    ASSERT_EQ(pipe2(connected, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only calls that are safe after a fork in a program with threads.
        close(connected[0]);
        close(release[1]);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (setgroups(0, nullptr) != 0 || setgid(user.pw_gid) != 0 || setuid(user.pw_uid) != 0) {
            _exit(3);
        }
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            _exit(3);
        }
        const char byte = 'c';
        (void)!write(connected[1], &byte, 1);
        char until = 0;
        (void)!read(release[0], &until, 1); // the parent's close ends the wait
        _exit(0);
    }
    close(connected[1]);
    close(release[0]);
    char byte = 0;
    const bool childConnected = read(connected[0], &byte, 1) == 1;
    close(connected[0]);
    std::optional<TcpSocketFacts> clientEnd;
    if (childConnected) {
        const UniqueFd accepted(accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
        clientEnd = OtherEnd(TcpSocketQuery(), accepted);
    }
    close(release[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(childConnected) << "the child could not connect as " << user.pw_name;
    ASSERT_TRUE(clientEnd);
    EXPECT_EQ(clientEnd->uid, user.pw_uid);
    EXPECT_NE(clientEnd->inode, 0u);
}

// The socket that listens at a port on 127.0.0.1 or on every IPv4 address, with its inode; this test
// program holds it, another program does not, nor does any hold inode 0. A port where nothing listens, or
// only an IPv6 socket, has no listener.
TEST(TcpSocketQuery, TheListenerAtAPortAndTheProgramThatHoldsIt) {
    struct Case {
        const char* what;
        int family;
        const char* address;
        bool found;
    };
    const Case cases[] = {
        {"127.0.0.1", AF_INET, "127.0.0.1", true},
        {"every address", AF_INET, "0.0.0.0", true},
        {"::1 only", AF_INET6, "::1", false},
    };
    const TcpSocketQuery query;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UniqueFd listening = Listen(c.family, c.address);
        ASSERT_TRUE(listening.valid());
        const std::uint16_t port = PortOf(listening);
        const std::optional<TcpSocketFacts> listener = query.findLoopbackListener(port);
        ASSERT_EQ(listener.has_value(), c.found);
        if (c.found) {
            EXPECT_EQ(listener->inode, InodeOf(listening));
            EXPECT_EQ(listener->uid, geteuid());
            EXPECT_EQ(listener->state, kTcpStateListen);
            EXPECT_TRUE(programHoldsSocket(self, listener->inode));
            EXPECT_FALSE(programHoldsSocket("/bin/sh", listener->inode));
        }
        listening.reset();
        EXPECT_FALSE(query.findLoopbackListener(port));
    }
    EXPECT_FALSE(programHoldsSocket(self, 0));
}

// The reader of the kernel's answer, datagram by datagram: what it hands on and whether the answer goes on.
TEST(TcpSocketAnswer, DatagramsAsTheKernelWritesThemAndOnesThatDoNotHold) {
    constexpr std::uint32_t kAsked = 7;
    TcpSocketFacts v4{tcpEndpointOf({loopbackAddress(), 38006}), tcpEndpointOf({loopbackAddress(), 50000}),
                      kTcpStateEstablished, 1000, 53412};
    TcpSocketFacts v6 = v4;
    v6.local.address = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    v6.remote.address = v6.local.address;
    const std::string one = SocketMessage(v4, kAsked, 0, AF_INET);
    std::string cut = SocketMessage(v4, kAsked);
    cut.resize(cut.size() - 8);
    std::string longer = one;
    longer[0] = static_cast<char>(longer[0] + 4); // a length beyond the datagram
    struct Case {
        const char* what;
        std::string datagram;
        TcpAnswerStep step;
        std::vector<TcpSocketFacts> sockets;
    };
    const Case cases[] = {
        {"the answer about one IPv4 socket", one, TcpAnswerStep::Done, {v4}},
        {"the answer about one IPv6 socket", SocketMessage(v6, kAsked), TcpAnswerStep::Done, {v6}},
        {"a list and its end",
         SocketMessage(v4, kAsked, NLM_F_MULTI, AF_INET) + SocketMessage(v6, kAsked, NLM_F_MULTI) +
             EndMessage(kAsked),
         TcpAnswerStep::Done,
         {v4, v6}},
        {"a list that goes on", SocketMessage(v4, kAsked, NLM_F_MULTI), TcpAnswerStep::More, {v4}},
        {"an empty list", EndMessage(kAsked), TcpAnswerStep::Done, {}},
        {"the late answer of an earlier question, then ours",
         SocketMessage(v6, kAsked - 1) + one,
         TcpAnswerStep::Done,
         {v4}},
        {"no such socket", ErrorMessage(kAsked, -ENOENT), TcpAnswerStep::Failed, {}},
        {"a list that broke off", EndMessage(kAsked, -EINTR), TcpAnswerStep::Failed, {}},
        {"a socket of another family", SocketMessage(v4, kAsked, 0, AF_UNIX), TcpAnswerStep::Done, {}},
        {"a socket message too short for a socket",
         NetlinkMessage(SOCK_DIAG_BY_FAMILY, 0, kAsked, "short"),
         TcpAnswerStep::Done,
         {}},
        {"a message cut short", cut, TcpAnswerStep::Failed, {}},
        {"a length beyond the datagram", longer, TcpAnswerStep::Failed, {}},
        {"bytes after the last message that are no message", one.substr(0, 8), TcpAnswerStep::Failed, {}},
        {"nothing", "", TcpAnswerStep::More, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<TcpSocketFacts> sockets;
        const TcpAnswerStep step = readTcpSocketAnswer(
            reinterpret_cast<const std::uint8_t*>(c.datagram.data()), c.datagram.size(), kAsked,
            [&sockets](const TcpSocketFacts& facts) { sockets.push_back(facts); });
        EXPECT_EQ(step, c.step);
        EXPECT_EQ(sockets, c.sockets);
    }
}

} // namespace
