/*
 * Asks the kernel about TCP sockets over a netlink socket-diagnostics socket that the constructor
 * opens and connects to the kernel. Ask builds one inet_diag request under a fresh sequence
 * number, sends it, and passes each datagram that comes back to readTcpSocketAnswer until that
 * reports the answer done or failed. find asks about one connection by its two ends, and
 * findLoopbackListener lists the listening sockets at a port. tcpConnectionEnds reads a
 * descriptor's two ends in the TcpEndpoint form that find compares against.
 */
#include "port/tcp_socket_query.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <vector>

namespace port {

namespace {

// The kernel answers while the question is sent; this bounds a wait that never ends only in theory.
constexpr time_t kAnswerLimitSeconds = 1;
// Room for the largest datagram of a list: the kernel fills at most 32 KiB at a time.
constexpr std::size_t kDatagramRoom = 64 * 1024;

// The endpoint's address in the layout of a question of `family`.
void PutAddress(std::uint8_t family, const TcpEndpoint& endpoint, __be32 (&words)[4]) {
    std::uint32_t ipv4 = 0;
    if (family == AF_INET && isV4Mapped(endpoint, ipv4)) {
        words[0] = ipv4;
    } else {
        std::memcpy(words, endpoint.address.data(), endpoint.address.size());
    }
}

// Only a length that exactly matches its family's structure gives an endpoint. An IPv4 address
// becomes v4-mapped, so it compares equal with the ends the kernel reports.
std::optional<TcpEndpoint> EndpointOf(const sockaddr_storage& address, socklen_t length) {
    if (address.ss_family == AF_INET && length == sizeof(sockaddr_in)) {
        sockaddr_in ipv4{};
        std::memcpy(&ipv4, &address, sizeof ipv4);
        return tcpEndpointOf(Ipv4Endpoint{ipv4.sin_addr.s_addr, ntohs(ipv4.sin_port)});
    }
    if (address.ss_family == AF_INET6 && length == sizeof(sockaddr_in6)) {
        sockaddr_in6 ipv6{};
        std::memcpy(&ipv6, &address, sizeof ipv6);
        TcpEndpoint endpoint;
        std::memcpy(endpoint.address.data(), &ipv6.sin6_addr, endpoint.address.size());
        endpoint.port = ntohs(ipv6.sin6_port);
        return endpoint;
    }
    return std::nullopt;
}

using NameFunction = int (*)(int, sockaddr*, socklen_t*);

// Room for any family is given; a failing call, such as getpeername on an unconnected socket,
// gives no endpoint.
std::optional<TcpEndpoint> NamedEnd(NameFunction function, int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (function(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return std::nullopt;
    }
    return EndpointOf(address, length);
}

} // namespace

// If any step fails, fd_ is left invalid, and every later Ask returns false without asking.
TcpSocketQuery::TcpSocketQuery() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {
    if (!fd_.valid()) {
        return;
    }
    // A recvmsg that gets nothing within this limit fails, and Ask treats that as no answer.
    const timeval limit{kAnswerLimitSeconds, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Connected to the kernel: the kernel refuses datagrams of other processes to this socket.
    sockaddr_nl kernel{};
    // Port id 0 is the kernel's address.
    kernel.nl_family = AF_NETLINK;
    if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) != 0) {
        fd_.reset();
    }
}

bool TcpSocketQuery::Ask(std::uint8_t family, std::uint16_t flags, std::uint32_t states,
                         const TcpEndpoint& local, const TcpEndpoint& remote,
                         const TcpSocketVisit& visit) const {
    if (!fd_.valid()) {
        return false;
    }
    struct {
        nlmsghdr header;
        inet_diag_req_v2 question;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
    // readTcpSocketAnswer passes over messages that carry any other number, so leftovers of an
    // earlier question are not read as this answer.
    request.header.nlmsg_seq = ++sequence_;
    request.question.sdiag_family = family;
    request.question.sdiag_protocol = IPPROTO_TCP;
    request.question.idiag_states = states;
    request.question.id.idiag_sport = htons(local.port);
    request.question.id.idiag_dport = htons(remote.port);
    PutAddress(family, local, request.question.id.idiag_src);
    PutAddress(family, remote, request.question.id.idiag_dst);
    // No cookie: the socket is named by its addresses and ports alone.
    request.question.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.question.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    ssize_t sent = 0;
    do {
        sent = ::send(fd_.get(), &request, sizeof request, 0);
    } while (sent < 0 && errno == EINTR);
    // A partial send counts as a failure.
    if (sent != static_cast<ssize_t>(sizeof request)) {
        return false;
    }

    std::vector<std::uint8_t> datagram(kDatagramRoom);
    for (;;) {
        sockaddr_nl sender{};
        iovec part{datagram.data(), datagram.size()};
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        const ssize_t got = ::recvmsg(fd_.get(), &message, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // MSG_TRUNC means the datagram did not fit, and sockets in the cut part would be lost, so
        // the whole question fails. A timeout also ends here.
        if (got <= 0 || (message.msg_flags & MSG_TRUNC) != 0) {
            return false;
        }
        if (message.msg_namelen != sizeof sender || sender.nl_pid != 0) {
            continue; // not the kernel's
        }
        // A list can span several datagrams, so More keeps reading until the end message.
        switch (readTcpSocketAnswer(datagram.data(), static_cast<std::size_t>(got), sequence_, visit)) {
        case TcpAnswerStep::More:
            continue;
        case TcpAnswerStep::Done:
            return true;
        case TcpAnswerStep::Failed:
            return false;
        }
    }
}

std::optional<TcpSocketFacts> TcpSocketQuery::find(const TcpEndpoint& local,
                                                   const TcpEndpoint& remote) const {
    // Only the test results are used; `ipv4` itself is scratch.
    std::uint32_t ipv4 = 0;
    // Asked as IPv4 when both ends are: the kernel then finds an IPv6 socket with v4-mapped ends too, and
    // the question works on a kernel without IPv6.
    const std::uint8_t family = isV4Mapped(local, ipv4) && isV4Mapped(remote, ipv4) ? AF_INET : AF_INET6;
    std::optional<TcpSocketFacts> found;
    // Flags 0 ask about one socket, and ~0u lets it be in any state. The first socket whose two
    // ends both match is kept.
    const bool answered = Ask(family, 0, ~0u, local, remote, [&](const TcpSocketFacts& facts) {
        if (!found && facts.local == local && facts.remote == remote) {
            found = facts;
        }
    });
    // A failed answer gives nullopt even if a match was seen before the failure.
    return answered ? found : std::nullopt;
}

std::optional<TcpSocketFacts> TcpSocketQuery::findLoopbackListener(std::uint16_t port) const {
    const TcpEndpoint loopback = tcpEndpointOf(Ipv4Endpoint{loopbackAddress(), port});
    const TcpEndpoint everyAddress = tcpEndpointOf(Ipv4Endpoint{0, port});
    std::optional<TcpSocketFacts> found;
    // A list of the listening sockets at the port (the kernel passes over the connected ones).
    const bool answered = Ask(AF_INET, NLM_F_DUMP, 1u << kTcpStateListen, everyAddress, TcpEndpoint{},
                              [&](const TcpSocketFacts& facts) {
                                  if (!found && facts.state == kTcpStateListen &&
                                      (facts.local == loopback || facts.local == everyAddress)) {
                                      found = facts;
                                  }
                              });
    return answered ? found : std::nullopt;
}

// Both ends are needed, so a descriptor that is not connected gives nullopt.
std::optional<TcpConnectionEnds> tcpConnectionEnds(int fd) {
    const std::optional<TcpEndpoint> local = NamedEnd(&::getsockname, fd);
    const std::optional<TcpEndpoint> remote = NamedEnd(&::getpeername, fd);
    if (!local || !remote) {
        return std::nullopt;
    }
    return TcpConnectionEnds{*local, *remote};
}

} // namespace port
