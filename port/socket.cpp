/*
 * Wraps the POSIX IPv4 socket calls behind results in the style of SOCKET_ERROR and
 * INVALID_SOCKET. Endpoints are converted to and from sockaddr_in, and each failure leaves the
 * thread's last socket error, derived from errno, for the caller to read. Every socket made or
 * accepted here is registered with socket_state. The calls that change what a socket can do next
 * report to it: listen, accept, connect, a send that would block, and each receive. closeSocket
 * unregisters the socket before closing it.
 */
#include "port/socket.h"

#include "port/socket_state.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace port {

namespace {

// The endpoint's address is already in network byte order and is stored as it is; only the port is
// converted.
sockaddr_in toSockaddr(const Ipv4Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = endpoint.address;
    address.sin_port = htons(endpoint.port);
    return address;
}

Ipv4Endpoint fromSockaddr(const sockaddr_in& address) {
    return Ipv4Endpoint{address.sin_addr.s_addr, ntohs(address.sin_port)};
}

// Records the errno of a failed call as the thread's last error and answers SOCKET_ERROR.
int fail(bool connecting = false) {
    setLastSocketError(socketErrorFromErrno(errno, connecting));
    return SOCKET_ERROR;
}

int succeedIf(bool succeeded) {
    return succeeded ? 0 : fail();
}

using NameFunction = int (*)(int, sockaddr*, socklen_t*);

int socketName(NameFunction function, SocketHandle socket, Ipv4Endpoint& endpoint) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (function(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return fail();
    }
    endpoint = fromSockaddr(address);
    return 0;
}

} // namespace

std::uint32_t loopbackAddress() {
    return htonl(INADDR_LOOPBACK);
}

SocketHandle createSocket(SocketKind kind) {
    const int type = kind == SocketKind::Stream ? SOCK_STREAM : SOCK_DGRAM;
    const int protocol = kind == SocketKind::Stream ? IPPROTO_TCP : 0;
    // SOCK_CLOEXEC keeps the descriptor from passing to programs that this process starts.
    const SocketHandle socket = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
    if (socket < 0) {
        fail();
        return INVALID_SOCKET;
    }
    trackSocket(socket, kind, false);
    return socket;
}

int closeSocket(SocketHandle socket) {
    // The socket is untracked before the descriptor is released, even when close then fails.
    untrackSocket(socket);
    return succeedIf(::close(socket) == 0);
}

int bindSocket(SocketHandle socket, const Ipv4Endpoint& local) {
    const int on = 1;
    // SO_REUSEADDR is set before the bind and its result is not checked; only the bind decides the
    // answer.
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = toSockaddr(local);
    return succeedIf(::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
}

int listenSocket(SocketHandle socket, int backlog) {
    if (::listen(socket, backlog) != 0) {
        return fail();
    }
    listenCalled(socket);
    return 0;
}

SocketHandle acceptSocket(SocketHandle listening, Ipv4Endpoint* peer) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const SocketHandle accepted =
        ::accept4(listening, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    // errno is saved at once because acceptCalled runs between the call and fail; it is restored
    // for fail to read.
    const int error = errno;
    acceptCalled(listening);
    if (accepted < 0) {
        errno = error;
        fail();
        return INVALID_SOCKET;
    }
    // An accepted socket is tracked as a stream with the last flag true, where createSocket passes
    // false.
    trackSocket(accepted, SocketKind::Stream, true);
    if (peer) {
        *peer = fromSockaddr(address);
    }
    return accepted;
}

int connectSocket(SocketHandle socket, const Ipv4Endpoint& remote) {
    const sockaddr_in address = toSockaddr(remote);
    const int result = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    // connectCalled learns whether the connect finished or is under way; EINPROGRESS still ends in
    // SOCKET_ERROR, mapped as a connect.
    connectCalled(socket, result == 0 || error == EINPROGRESS);
    if (result != 0) {
        errno = error;
        return fail(true);
    }
    return 0;
}

long sendSocket(SocketHandle socket, const void* data, std::size_t length) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
    const ssize_t sent = ::send(socket, data, length, MSG_NOSIGNAL);
    if (sent < 0) {
        // A send that would block is recorded for the socket and is still reported as a failure.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            sendWouldBlock(socket);
        }
        return fail();
    }
    return sent;
}

long receiveSocket(SocketHandle socket, void* buffer, std::size_t length) {
    const ssize_t received = ::recv(socket, buffer, length, 0);
    const int error = received < 0 ? errno : 0;
    receiveCalled(socket, error);
    if (received < 0) {
        errno = error;
        return fail();
    }
    // A return of zero with a nonzero length is an orderly close; a receive of zero length leaves
    // the last error as it was.
    if (received == 0 && length > 0) {
        setLastSocketError(0); // closed in order; errno holds nothing about it
    }
    return received;
}

long sendSocketTo(SocketHandle socket, const void* data, std::size_t length, const Ipv4Endpoint& remote) {
    const sockaddr_in address = toSockaddr(remote);
    const ssize_t sent = ::sendto(socket, data, length, MSG_NOSIGNAL,
                                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (sent < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            sendWouldBlock(socket);
        }
        return fail();
    }
    return sent;
}

long receiveSocketFrom(SocketHandle socket, void* buffer, std::size_t length, Ipv4Endpoint* from) {
    sockaddr_in address{};
    socklen_t addressLength = sizeof address;
    const ssize_t received =
        ::recvfrom(socket, buffer, length, 0, reinterpret_cast<sockaddr*>(&address), &addressLength);
    const int error = received < 0 ? errno : 0;
    receiveCalled(socket, error);
    if (received < 0) {
        errno = error;
        return fail();
    }
    // The sender is written only when the receive succeeded.
    if (from) {
        *from = fromSockaddr(address);
    }
    return received;
}

int socketPeerName(SocketHandle socket, Ipv4Endpoint& peer) {
    return socketName(::getpeername, socket, peer);
}

int socketLocalName(SocketHandle socket, Ipv4Endpoint& local) {
    return socketName(::getsockname, socket, local);
}

int setSocketNonBlocking(SocketHandle socket, bool nonBlocking) {
    // Only O_NONBLOCK changes; the other status flags are written back as they were read.
    const int flags = fcntl(socket, F_GETFL);
    if (flags < 0) {
        return fail();
    }
    const int wanted = nonBlocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
    return succeedIf(fcntl(socket, F_SETFL, wanted) == 0);
}

int setSocketLinger(SocketHandle socket, bool on, int seconds) {
    // For example, on with 0 seconds makes close reset the connection and drop any data not yet
    // sent.
    const linger value{on ? 1 : 0, seconds};
    return succeedIf(setsockopt(socket, SOL_SOCKET, SO_LINGER, &value, sizeof value) == 0);
}

int setSocketBroadcast(SocketHandle socket, bool on) {
    const int value = on ? 1 : 0;
    return succeedIf(setsockopt(socket, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) == 0);
}

} // namespace port
