#include "localengine/engine_socket.h"

#include "port/launcher.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The ready pipe's descriptor, once: the variable is dropped so that nothing started later inherits it.
int TakeReadyFd() {
    const char* text = std::getenv(port::kReadyFdVariable);
    int fd = -1;
    if (text != nullptr) {
        const char* end = text + std::strlen(text);
        // Only a whole decimal number of 3 or more counts, so the standard descriptors 0 to 2 are
        // never taken for the pipe.
        if (std::from_chars(text, end, fd).ptr != end || fd < 3) {
            fd = -1;
        }
        // The variable is removed even when its value was rejected.
        unsetenv(port::kReadyFdVariable);
    }
    return fd;
}

void CloseReadyFd(bool ready) {
    // After the first call the variable is gone, so a later SignalReady or GiveUpReady finds no
    // descriptor and does nothing.
    const int fd = TakeReadyFd();
    if (fd < 0) {
        return;
    }
    if (ready) {
        const char byte = 'r';
        // Only EINTR is retried. Any other write error still leads to the close below.
        while (write(fd, &byte, 1) < 0 && errno == EINTR) {
        }
    }
    close(fd);
}

} // namespace

std::optional<port::UniqueFd> ListenOnLoopback(std::uint16_t port, bool& taken) {
    // Reset first, so taken is true only when this call's bind or listen failed with EADDRINUSE.
    taken = false;
    port::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid()) {
        return std::nullopt;
    }
    // Lets a new engine listen while connections of the last one linger; two listeners still cannot share
    // the port.
    const int on = 1;
    setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        taken = errno == EADDRINUSE;
        return std::nullopt;
    }
    if (listen(socket.get(), 16) != 0) {
        taken = errno == EADDRINUSE;
        return std::nullopt;
    }
    return socket;
}

std::optional<port::UniqueFd> AcceptClient(int listening, bool& outOfDescriptors) {
    int fd = -1;
    do {
        fd = accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // Only a lack of descriptors or memory is reported here. An empty queue (EAGAIN) and other
    // failures give nullopt with the flag false.
    outOfDescriptors = fd < 0 && (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM);
    if (fd < 0) {
        return std::nullopt;
    }
    return port::UniqueFd(fd);
}

SocketTransfer ReceiveSome(int fd, std::uint8_t* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = recv(fd, buffer, size, 0);
        if (got > 0) {
            return {static_cast<std::size_t>(got), false};
        }
        if (got == 0) {
            // A zero-byte read means the peer closed its end. EAGAIN or EWOULDBLOCK below means
            // nothing to read yet, with the connection still open.
            return {0, true};
        }
        if (errno == EINTR) {
            continue;
        }
        return {0, errno != EAGAIN && errno != EWOULDBLOCK};
    }
}

SocketTransfer SendSome(int fd, const std::uint8_t* data, std::size_t size) {
    for (;;) {
        // MSG_NOSIGNAL makes a closed peer fail with EPIPE, which counts as ended, instead of
        // raising SIGPIPE.
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent >= 0) {
            return {static_cast<std::size_t>(sent), false};
        }
        if (errno == EINTR) {
            continue;
        }
        return {0, errno != EAGAIN && errno != EWOULDBLOCK};
    }
}

void SignalReady() {
    CloseReadyFd(true);
}

void GiveUpReady() {
    CloseReadyFd(false);
}
