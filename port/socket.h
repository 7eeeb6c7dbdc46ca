#pragma once

#include "port/socket_error.h"

#include <cstddef>
#include <cstdint>

// IPv4 sockets (TCP stream and UDP datagram) in the shape of the Winsock calls. Every function sets the
// calling thread's last error (port/socket_error.h) when it fails. Sockets made here can have their
// notifications delivered as window messages (port/async_select.h); the calls below keep those
// notifications in step (a receive enables FD_READ again, a send that would block asks for FD_WRITE, ...).

namespace port {

using SocketHandle = int;
// "No socket". Descriptor 0 is a valid socket on Linux, so the marker is -1.
constexpr SocketHandle INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

enum class SocketKind { Stream, Datagram };

// An IPv4 endpoint: address in network byte order, port in host byte order.
struct Ipv4Endpoint {
    std::uint32_t address = 0;
    std::uint16_t port = 0;

    bool operator==(const Ipv4Endpoint&) const = default;
};

// 127.0.0.1 in network byte order.
std::uint32_t loopbackAddress();

// A new socket (close-on-exec), or INVALID_SOCKET.
SocketHandle createSocket(SocketKind kind);
// Closes the socket and ends its notifications; messages of it still queued are dropped.
int closeSocket(SocketHandle socket);

// Binds after setting SO_REUSEADDR (whose own result is not checked).
int bindSocket(SocketHandle socket, const Ipv4Endpoint& local);
int listenSocket(SocketHandle socket, int backlog);
// Accepts a connection (the new socket is close-on-exec and starts without notifications); `peer`, when
// given, receives the peer's endpoint. Enables FD_ACCEPT again.
SocketHandle acceptSocket(SocketHandle listening, Ipv4Endpoint* peer);
// Connects; a non-blocking stream socket answers SOCKET_ERROR with WSAEWOULDBLOCK and later reports the
// outcome with one FD_CONNECT.
int connectSocket(SocketHandle socket, const Ipv4Endpoint& remote);

// One send (never raises SIGPIPE): the bytes sent, or SOCKET_ERROR.
long sendSocket(SocketHandle socket, const void* data, std::size_t length);
// One receive: the bytes received, 0 when the peer closed in order (last error 0), or SOCKET_ERROR.
// Enables FD_READ again.
long receiveSocket(SocketHandle socket, void* buffer, std::size_t length);
long sendSocketTo(SocketHandle socket, const void* data, std::size_t length, const Ipv4Endpoint& remote);
// `from`, when given, receives the sender's endpoint. Enables FD_READ again.
long receiveSocketFrom(SocketHandle socket, void* buffer, std::size_t length, Ipv4Endpoint* from);

int socketPeerName(SocketHandle socket, Ipv4Endpoint& peer);
int socketLocalName(SocketHandle socket, Ipv4Endpoint& local);

int setSocketNonBlocking(SocketHandle socket, bool nonBlocking);
// SO_LINGER; {true, 0} makes a close reset the connection.
int setSocketLinger(SocketHandle socket, bool on, int seconds);
int setSocketBroadcast(SocketHandle socket, bool on);

} // namespace port
