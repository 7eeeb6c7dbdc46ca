#pragma once

#include "port/socket.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

// The kernel's answer to a question about TCP sockets (port/tcp_socket_query.h): netlink messages of the
// socket-diagnostics family, each naming one socket with its two ends, its state, its owner and its inode.
//
// The answer comes from the kernel, yet it is read as untrusted input (a fuzz target drives the reader):
// every length is checked against the datagram before anything is read, nothing is sized from the bytes,
// a message of another request (another sequence number) is passed over, and a message whose length does
// not hold ends the answer as failed.

namespace port {

// TCP states as the kernel numbers them.
inline constexpr std::uint8_t kTcpStateEstablished = 1;
inline constexpr std::uint8_t kTcpStateListen = 10;

// One end of a TCP socket of either family. An IPv4 address is written as its v4-mapped IPv6 address
// (::ffff:a.b.c.d), as the kernel writes the ends of an AF_INET6 socket connected to an IPv4 address, so
// the two ends of one connection compare equal whichever family each socket has.
struct TcpEndpoint {
    std::array<std::uint8_t, 16> address{}; // network byte order
    std::uint16_t port = 0;                 // host byte order

    bool operator==(const TcpEndpoint&) const = default;
};

// An IPv4 endpoint (address in network byte order, port in host byte order) as a TcpEndpoint.
TcpEndpoint tcpEndpointOf(const Ipv4Endpoint& endpoint);
// Whether the endpoint's address is an IPv4 address (v4-mapped); `ipv4` gets it in network byte order.
bool isV4Mapped(const TcpEndpoint& endpoint, std::uint32_t& ipv4);

// What the kernel says of one socket.
struct TcpSocketFacts {
    TcpEndpoint local;
    TcpEndpoint remote;      // all zero for a listening socket
    std::uint8_t state = 0;  // kTcpState*
    std::uint32_t uid = 0;   // the owner: the user whose process made the socket (an accepted socket
                             // inherits the owner of its listening socket)
    std::uint32_t inode = 0; // 0 while no process holds the socket: not yet accepted, closed, in time-wait

    bool operator==(const TcpSocketFacts&) const = default;
};

// What a datagram of the answer left to come.
enum class TcpAnswerStep {
    More,   // the answer goes on in the next datagram
    Done,   // the answer is complete
    Failed, // the kernel refused the question (no such socket, say) or the datagram does not hold together
};

using TcpSocketVisit = std::function<void(const TcpSocketFacts&)>;

// Reads one datagram of the answer to the question numbered `sequence`, handing each socket it names, of
// either family, to `visit` in order. A list ends with its end message; the answer about one socket is its
// one message. Messages of other sequence numbers and of kinds without meaning here are passed over.
TcpAnswerStep readTcpSocketAnswer(const std::uint8_t* datagram, std::size_t size, std::uint32_t sequence,
                                  const TcpSocketVisit& visit);

} // namespace port
