#include "tools/http_server/http_connection.h"

#include "tools/http_server/http_request.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <openssl/ssl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace http_server {

namespace {

// Where the head ends: the empty line after the last header ("\r\n\r\n", or bare "\n\n"). Returns the
// length of the head with the line end of its last line, or npos while the empty line has not come.
std::size_t headLength(std::string_view received) {
    for (std::size_t at = received.find('\n'); at != std::string_view::npos;
         at = received.find('\n', at + 1)) {
        std::size_t next = at + 1;
        if (next < received.size() && received[next] == '\r') {
            ++next;
        }
        if (next < received.size() && received[next] == '\n') {
            return at + 1;
        }
    }
    return std::string_view::npos;
}

} // namespace

Connection::HeadResult Connection::readHead(std::string& head) {
    head.clear();
    char buffer[4096];
    // The requests carry no body, so whatever follows the empty line is dropped.
    while (head.size() <= kMaxRequestHead) {
        const long got = receiveSome(buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return HeadResult::Closed;
        }
        head.append(buffer, static_cast<std::size_t>(got));
        const std::size_t length = headLength(head);
        if (length != std::string::npos) {
            if (length > kMaxRequestHead) {
                break;
            }
            head.resize(length);
            return HeadResult::Complete;
        }
    }
    return HeadResult::TooLarge;
}

bool Connection::sendAll(std::string_view bytes) {
    while (!bytes.empty()) {
        const long sent = sendSome(bytes.data(), bytes.size());
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

long Connection::receiveSome(char* buffer, std::size_t size) {
    if (tls_ != nullptr) {
        errno = 0;
        return SSL_read(tls_, buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    }
    return ::recv(fd_, buffer, size, 0);
}

long Connection::sendSome(const char* data, std::size_t size) {
    if (tls_ != nullptr) {
        errno = 0;
        return SSL_write(tls_, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    }
    return ::send(fd_, data, size, MSG_NOSIGNAL);
}

bool Connection::sendFileThroughTls(int fd, std::uint64_t offset, std::uint64_t length) {
    char buffer[64 * 1024];
    while (length > 0) {
        const ssize_t got =
            ::pread(fd, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(length, sizeof buffer)),
                    static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || !sendAll(std::string_view(buffer, static_cast<std::size_t>(got)))) {
            return false;
        }
        offset += static_cast<std::uint64_t>(got);
        length -= static_cast<std::uint64_t>(got);
    }
    return true;
}

bool Connection::sendFile(int fd, std::uint64_t offset, std::uint64_t length) {
    if (tls_ != nullptr) {
        return sendFileThroughTls(fd, offset, length);
    }
    constexpr std::uint64_t kMaxChunk = 1u << 30;
    off_t position = static_cast<off_t>(offset);
    while (length > 0) {
        const ssize_t sent =
            ::sendfile(fd_, fd, &position, static_cast<std::size_t>(std::min(length, kMaxChunk)));
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        length -= static_cast<std::uint64_t>(sent);
    }
    return true;
}

} // namespace http_server
