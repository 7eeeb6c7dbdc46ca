#pragma once

#include "port/tcp_socket_answer.h"
#include "port/unique_fd.h"

#include <cstdint>
#include <optional>

// Asks the kernel about TCP sockets through its socket-diagnostics netlink interface (NETLINK_SOCK_DIAG,
// an inet_diag_req_v2 question): which user owns the socket at the other end of one of our loopback
// connections, and which socket listens at a port. That is how the engine program learns which user
// connected to it, and how the library learns whose program listens on the engine port: one implementation
// for both sides.
//
// A connection's socket is asked for by its exact four-tuple, which the kernel looks up in its hash of
// connected sockets: the answer costs the same however many sockets the machine has (a user without
// privilege can make tens of thousands in time-wait within seconds). A listener is asked for among the
// listening sockets only, which the kernel keeps apart from the connected ones. Either family: the kernel
// finds the IPv6 socket of a client that connected to ::ffff:127.0.0.1 when asked with the IPv4 ends.
//
// Only the kernel's answers are read: the netlink socket is connected to the kernel, so no other process
// can send to it, and every datagram is checked to come from the kernel's address. An answer that does not
// come, does not hold together (port/tcp_socket_answer.h) or names another socket gives nothing: the callers
// refuse the connection then.
//
// Threads: one thread at a time uses an object.

namespace port {

class TcpSocketQuery {
public:
    // Opens the netlink socket, kept open: each question goes through the same descriptor, so that a
    // program at its descriptor limit can still ask (the engine asks about each connection it accepts, also
    // when the connection took its last descriptor).
    TcpSocketQuery();
    TcpSocketQuery(const TcpSocketQuery&) = delete;
    TcpSocketQuery& operator=(const TcpSocketQuery&) = delete;

    // The socket whose own end is `local` and whose other end is `remote`; nothing when the kernel knows
    // no such socket or cannot be asked.
    std::optional<TcpSocketFacts> find(const TcpEndpoint& local, const TcpEndpoint& remote) const;
    // The socket at the other end of a loopback connection whose ends are `local` (ours) and `remote`.
    std::optional<TcpSocketFacts> findConnectionPeer(const TcpEndpoint& local,
                                                     const TcpEndpoint& remote) const {
        return find(remote, local);
    }
    // The IPv4 socket that listens at `port` on 127.0.0.1 or on every address.
    std::optional<TcpSocketFacts> findLoopbackListener(std::uint16_t port) const;

private:
    // Sends the question (an inet_diag_req_v2 of `family` with `flags`) and reads the whole answer, handing
    // each socket to `visit`; false when the question could not be asked or the answer failed.
    bool Ask(std::uint8_t family, std::uint16_t flags, std::uint32_t states, const TcpEndpoint& local,
             const TcpEndpoint& remote, const TcpSocketVisit& visit) const;

    UniqueFd fd_;                        // invalid when the netlink socket could not be opened
    mutable std::uint32_t sequence_ = 0; // of the last question
};

// The two ends of the connected TCP socket `fd` of this process, of either family; nothing when it is not
// a connected IP socket.
struct TcpConnectionEnds {
    TcpEndpoint local;
    TcpEndpoint remote;
};
std::optional<TcpConnectionEnds> tcpConnectionEnds(int fd);

} // namespace port
