// port::HttpRequest against a loopback peer whose whole response is the input. The first byte says how
// the caller reads the body (the size of each Read, and whether it asks Available first); the rest is what
// the peer sends after it has read the request head, before it closes the connection. The request opens,
// then reads the body to its end. Every execution ends when the peer closes; the time-outs are only a
// safety net.

#include "fuzz/require.h"
#include "port/http_request.h"
#include "port/unique_fd.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using fuzz_support::Require;

// Longest wait of the peer for the request's connection or bytes: far longer than one execution takes.
constexpr int kPeerWaitMs = 5000;
constexpr std::size_t kReadSizes[] = {1, 7, 4096, 256 * 1024};
constexpr std::uint8_t kAskAvailableFirst = 0x04;

bool WaitReadable(int fd) {
    pollfd waiting{fd, POLLIN, 0};
    return ::poll(&waiting, 1, kPeerWaitMs) == 1;
}

// A listening socket on 127.0.0.1 that answers one connection at a time with the given bytes.
class LoopbackPeer {
public:
    LoopbackPeer() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (!listener_.valid() ||
            ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_.get(), 16) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("loopback peer");
            std::abort();
        }
        url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/GAMEINSTALL/filelist.txt";
    }

    const std::string& url() const { return url_; }

    // Accepts one connection, reads the request head, sends `response` and closes its side; then waits
    // until the client has closed too, so that nothing it sends is answered with a reset.
    void AnswerOnce(std::string_view response) const {
        if (!WaitReadable(listener_.get()))
            return;
        const port::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.valid())
            return;
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 &&
               WaitReadable(connection.get())) {
            const ssize_t got = ::recv(connection.get(), buffer, sizeof buffer, 0);
            if (got <= 0)
                return;
            head.append(buffer, static_cast<std::size_t>(got));
        }
        while (!response.empty()) {
            const ssize_t sent = ::send(connection.get(), response.data(), response.size(), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                break;
            response.remove_prefix(static_cast<std::size_t>(sent));
        }
        ::shutdown(connection.get(), SHUT_WR);
        while (WaitReadable(connection.get()) && ::recv(connection.get(), buffer, sizeof buffer, 0) > 0) {
        }
    }

private:
    port::UniqueFd listener_;
    std::string url_;
};

// Reads the body to its end the way the caller's first byte asks; the number of body bytes read.
std::size_t ReadBody(port::HttpRequest& request, std::uint8_t readMode) {
    std::vector<char> buffer(kReadSizes[readMode % std::size(kReadSizes)]);
    std::size_t total = 0;
    for (;;) {
        if (readMode & kAskAvailableFirst) {
            std::size_t available = 0;
            if (request.Available(available) != port::HttpError::None || available == 0)
                return total;
        }
        std::size_t got = 0;
        const port::HttpError error = request.Read(buffer.data(), buffer.size(), got);
        Require(got <= buffer.size(), "a read stores at most its buffer's size");
        total += got;
        if (error != port::HttpError::None || got == 0)
            return total;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const LoopbackPeer peer;
    if (size == 0)
        return 0;
    const std::uint8_t readMode = data[0];
    const std::string_view response(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::thread answering([&] { peer.AnswerOnce(response); });
    port::HttpRequestOptions options;
    options.userAgent = "fuzz";
    options.connectTimeout = 2s;
    options.receiveTimeout = 2s;
    // A followed redirect could leave the loopback peer; the redirect rules have the http_head target.
    options.maxRedirects = 0;
    port::HttpRequest request;
    if (request.Open(peer.url(), options) == port::HttpError::None) {
        Require(request.StatusCode() >= 200, "an opened request has a final status");
        Require(ReadBody(request, readMode) < response.size(), "the body comes from the response's bytes");
    }
    request.Close();
    answering.join();
    return 0;
}
