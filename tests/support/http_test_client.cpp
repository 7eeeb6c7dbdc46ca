/*
 * A bare HTTP/1.1 client over a blocking loopback socket. Every read goes through receiveMore,
 * which appends to received_ until the peer closes or the receive time-out passes. The read
 * helpers look in received_ for the blank line that ends the head. readResponse takes one response
 * out of the buffer, so several can be read in turn from one connection; the other reads leave the
 * buffer as it is.
 */
#include "tests/support/http_test_client.h"

#include <algorithm>
#include <arpa/inet.h>
#include <charconv>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace test_support {

std::optional<std::string> HttpReply::header(std::string_view name) const {
    std::string_view rest = head;
    while (!rest.empty()) {
        const std::size_t end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
        const std::size_t colon = line.find(':');
        // The colon must sit right after a name of equal length, compared without case, so
        // "Content-Length" does not match "Content-Length-X: 1". The first matching line wins, and
        // only leading spaces are stripped.
        if (colon == name.size() && ::strncasecmp(line.data(), name.data(), name.size()) == 0) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') {
                value.remove_prefix(1);
            }
            return std::string(value);
        }
    }
    return std::nullopt;
}

HttpTestClient::HttpTestClient(std::uint16_t port, std::chrono::milliseconds timeout) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        return;
    }
    // A time-out of 2500 ms becomes 2 s and 500000 µs. It bounds each recv, not connect or send.
    const timeval limit{static_cast<time_t>(timeout.count() / 1000),
                        static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect leaves fd_ at -1, which connected() reports.
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

HttpTestClient::~HttpTestClient() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool HttpTestClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE, and the
        // loop resends whatever a partial send left.
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool HttpTestClient::receiveMore() {
    if (closed_) {
        return false;
    }
    char buffer[64 * 1024];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    // Only an orderly close (0) sets closed_. A time-out or an error returns false but lets a
    // later call try again.
    closed_ = got == 0;
    if (got <= 0) {
        return false;
    }
    received_.append(buffer, static_cast<std::size_t>(got));
    return true;
}

const std::string& HttpTestClient::readAtLeast(std::size_t count) {
    while (received_.size() < count && receiveMore()) {
    }
    return received_;
}

std::string HttpTestClient::readBodyAtLeast(std::size_t count) {
    std::size_t end = received_.find("\r\n\r\n");
    // The loop waits for the head, the blank line and `count` body bytes. With the blank line
    // found at 40, that is 44 + count bytes in all.
    while ((end == std::string::npos || received_.size() < end + 4 + count) && receiveMore()) {
        end = received_.find("\r\n\r\n");
    }
    return end == std::string::npos ? std::string{} : received_.substr(end + 4);
}

namespace {

int statusOf(const std::string& head) {
    int status = 0;
    if (head.starts_with("HTTP/1.1 ") && head.size() >= 12) {
        // "HTTP/1.1 200 OK" yields 200 from characters 9 to 11; any other version, or a shorter
        // line, leaves 0.
        std::from_chars(head.data() + 9, head.data() + 12, status);
    }
    return status;
}

// The body length that the head frames; nothing without a Content-Length of digits alone.
std::optional<std::size_t> framedLength(const HttpReply& reply) {
    const std::optional<std::string> text = reply.header("Content-Length");
    std::size_t length = 0;
    if (!text || text->empty() ||
        std::from_chars(text->data(), text->data() + text->size(), length).ptr !=
            text->data() + text->size()) {
        return std::nullopt;
    }
    return length;
}

} // namespace

HttpReply HttpTestClient::readReply() {
    while (receiveMore()) {
    }
    HttpReply reply;
    const std::size_t end = received_.find("\r\n\r\n");
    // Without a blank line the whole buffer counts as the head and the body stays empty.
    reply.head = received_.substr(0, end);
    if (end != std::string::npos) {
        reply.body = received_.substr(end + 4);
    }
    reply.status = statusOf(reply.head);
    return reply;
}

HttpReply HttpTestClient::readResponse(std::string_view method) {
    std::size_t end = received_.find("\r\n\r\n");
    while (end == std::string::npos && receiveMore()) {
        end = received_.find("\r\n\r\n");
    }
    HttpReply reply;
    if (end == std::string::npos) {
        return reply;
    }
    reply.head = received_.substr(0, end);
    reply.status = statusOf(reply.head);
    received_.erase(0, end + 4);
    // These answers carry no body whatever their headers say, so no body bytes are waited for.
    const bool bodiless = method == "HEAD" || reply.status == 204 || reply.status == 304;
    const std::optional<std::size_t> length = bodiless ? std::optional<std::size_t>(0) : framedLength(reply);
    while ((!length || received_.size() < *length) && receiveMore()) {
    }
    // With Content-Length 5 and 8 bytes buffered, 5 form the body and 3 stay for the next
    // response. Without a length, everything read until the close is taken.
    const std::size_t taken = std::min(received_.size(), length.value_or(received_.size()));
    reply.body = received_.substr(0, taken);
    received_.erase(0, taken);
    return reply;
}

bool HttpTestClient::waitForClose() {
    while (receiveMore()) {
    }
    return closed_;
}

HttpReply HttpTestClient::get(std::uint16_t port, std::string_view target, std::string_view extraHeaders,
                              std::string_view method) {
    HttpTestClient client(port);
    std::string request(method);
    request += " ";
    request += target;
    // The Host header is fixed to the loopback address the client connects to. The empty line
    // added after extraHeaders ends the head.
    request += " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    request += extraHeaders;
    request += "\r\n";
    if (!client.connected() || !client.send(request)) {
        return HttpReply{};
    }
    return client.readResponse(method);
}

} // namespace test_support
