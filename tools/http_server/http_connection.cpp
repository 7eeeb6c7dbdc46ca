/*
 * Implements the connection's I/O. readHead builds up received bytes until findHeadEnd sees the
 * empty line, and keeps any bytes after it in pending_ for the next request. Every send goes
 * through sendPaced, which cuts lengths to the rate cap's bucket depth, pauses while tokens are
 * short, and adds to bytesSent_. A plain socket uses recv, send and sendfile; with a TLS session,
 * SSL_read and SSL_write are used, and file bodies are copied through a buffer read with pread. A
 * failed send or an interrupted pause clears keepAlive_.
 */
#include "tools/http_server/http_connection.h"

#include "tools/http_server/http_request.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace http_server {

namespace {

// Where a request head ends in the bytes received.
struct HeadEnd {
    std::size_t head;          // the head with the line end of its last line
    std::size_t withEmptyLine; // and with the empty line after it: where the next request starts
};

// The empty line after the last header ("\r\n\r\n", or bare "\n\n"); nothing while it has not come.
std::optional<HeadEnd> findHeadEnd(std::string_view received) {
    // Each '\n' ends a line, and the head ends where the next line is empty. For "A\r\n\r\nB", the
    // '\n' is at 2, the '\r' at 3 is skipped, and a '\n' sits at 4, so HeadEnd is {3, 5}: the head
    // is "A\r\n" and "B" begins the next request.
    for (std::size_t at = received.find('\n'); at != std::string_view::npos;
         at = received.find('\n', at + 1)) {
        std::size_t next = at + 1;
        if (next < received.size() && received[next] == '\r') {
            ++next;
        }
        if (next < received.size() && received[next] == '\n') {
            return HeadEnd{at + 1, next + 1};
        }
    }
    return std::nullopt;
}

} // namespace

Connection::Connection(int fd, ssl_st* tls, std::uint64_t serial, std::chrono::milliseconds idleTimeout,
                       std::optional<RateCap> rateCap)
    : fd_(fd), tls_(tls), serial_(serial), idleTimeout_(idleTimeout), rateCap_(std::move(rateCap)) {}

Connection::HeadResult Connection::readHead(std::string& head) {
    // Parsing starts from the bytes left over after the previous head, so a pipelined request is
    // found without another read.
    head = std::move(pending_);
    pending_.clear();
    char buffer[4096];
    for (;;) {
        const std::optional<HeadEnd> end = findHeadEnd(head);
        if (end) {
            // Only the head itself is measured, so bytes of later requests received with it do not
            // count against the limit.
            if (end->head > kMaxRequestHead) {
                return HeadResult::TooLarge;
            }
            pending_ = head.substr(end->withEmptyLine);
            head.resize(end->head);
            return HeadResult::Complete;
        }
        // This check runs before each read, so the buffer grows past the limit by at most one read
        // of 4096 bytes before the head is refused.
        if (head.size() > kMaxRequestHead) {
            return HeadResult::TooLarge;
        }
        if (!awaitBytes()) {
            return HeadResult::Closed;
        }
        const long got = receiveSome(buffer, sizeof buffer);
        // For TLS, receiveSome resets errno first, so this check does not act on a stale EINTR.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return HeadResult::Closed;
        }
        head.append(buffer, static_cast<std::size_t>(got));
    }
}

bool Connection::awaitBytes() {
    // SSL may already hold decrypted bytes taken from the socket; poll would not see them and
    // could wait out the whole idle time.
    if (tls_ != nullptr && SSL_has_pending(tls_) == 1) {
        return true;
    }
    pollfd waiting{fd_, POLLIN, 0};
    // poll takes an int of milliseconds, so a longer idle time is clamped to INT_MAX.
    const int timeout =
        static_cast<int>(std::min<std::chrono::milliseconds::rep>(idleTimeout_.count(), INT_MAX));
    int ready = 0;
    do {
        // An interrupted poll starts again with the full timeout.
        ready = ::poll(&waiting, 1, timeout);
    } while (ready < 0 && errno == EINTR);
    // Readable, hung up or failed: the read that follows tells which.
    return ready > 0;
}

bool Connection::pause(std::chrono::microseconds delay) {
    // No event asked for: only a hang-up (the server's shutdown at its stop) or an error ends it early.
    pollfd watched{fd_, 0, 0};
    // Splits microseconds into seconds and nanoseconds: 1,500,000 µs becomes {1, 500000000}.
    const timespec limit{static_cast<time_t>(delay.count() / 1000000),
                         static_cast<long>(delay.count() % 1000000 * 1000)};
    const int ready = ::ppoll(&watched, 1, &limit, nullptr);
    // A timeout with no event is the normal end of the pause. An interruption only shortens it,
    // because the caller then recomputes the wait.
    return ready == 0 || (ready < 0 && errno == EINTR);
}

template <typename SendChunk> bool Connection::sendPaced(std::uint64_t length, SendChunk sendChunk) {
    while (length > 0) {
        // The chunk never exceeds the bucket depth, so the tokens it needs can always build up.
        std::uint64_t chunk = length;
        if (rateCap_) {
            chunk = std::min(length, rateCap_->depth());
            const RateCap::Clock::time_point now = RateCap::Clock::now();
            // With too few tokens, it sleeps for the computed wait and loops back to read the
            // clock and the allowance again.
            if (rateCap_->allowance(now) < chunk) {
                if (!pause(rateCap_->waitFor(chunk, now))) {
                    keepAlive_ = false;
                    return false;
                }
                continue;
            }
        }
        // A send may be partial; only the bytes actually sent are spent and counted, and the loop
        // sends the rest.
        const long sent = sendChunk(chunk);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            keepAlive_ = false;
            return false;
        }
        if (rateCap_) {
            rateCap_->spend(static_cast<std::uint64_t>(sent));
        }
        bytesSent_ += static_cast<std::uint64_t>(sent);
        length -= static_cast<std::uint64_t>(sent);
    }
    return true;
}

bool Connection::sendAll(std::string_view bytes) {
    // The view is advanced by what was sent, so the next call starts at the first unsent byte.
    return sendPaced(bytes.size(), [&](std::uint64_t count) {
        const long sent = sendSome(bytes.data(), static_cast<std::size_t>(count));
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return sent;
    });
}

long Connection::receiveSome(char* buffer, std::size_t size) {
    if (tls_ != nullptr) {
        // Clearing errno keeps the callers' EINTR check from acting on a value left by earlier
        // calls.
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
    // MSG_NOSIGNAL makes a send to a closed peer fail instead of raising SIGPIPE.
    return ::send(fd_, data, size, MSG_NOSIGNAL);
}

bool Connection::sendFileThroughTls(int fd, std::uint64_t offset, std::uint64_t length) {
    // Each piece read into the 64 KiB buffer goes through sendAll, so the rate cap paces TLS file
    // sends too.
    char buffer[64 * 1024];
    while (length > 0) {
        const ssize_t got =
            ::pread(fd, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(length, sizeof buffer)),
                    static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // A read of 0 means the file ended before `length` bytes, which fails the send and ends
        // keep-alive.
        if (got <= 0) {
            keepAlive_ = false;
            return false;
        }
        if (!sendAll(std::string_view(buffer, static_cast<std::size_t>(got)))) {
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
    // Each sendfile call moves at most 1 GiB; sendfile advances `position` itself, so the lambda
    // leaves it alone.
    constexpr std::uint64_t kMaxChunk = 1u << 30;
    off_t position = static_cast<off_t>(offset);
    return sendPaced(length, [&](std::uint64_t count) {
        return static_cast<long>(
            ::sendfile(fd_, fd, &position, static_cast<std::size_t>(std::min(count, kMaxChunk))));
    });
}

} // namespace http_server
