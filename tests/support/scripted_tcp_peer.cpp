/*
 * Runs a loopback TCP server for transport tests. ScriptedTcpPeer's accept thread wraps each
 * accepted socket in a PeerConnection. That connection is shared by the connection list and by its
 * own thread, which runs the script and then half-closes. `mutex_` and `changed_` let tests wait
 * on the accept and script counts. PeerConnection buffers incoming bytes in `pending_`, which
 * readMore fills under a deadline. UnansweredTcpPort fills a listener's queue so that later
 * connects hang.
 */
#include "tests/support/scripted_tcp_peer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test_support {

namespace {

// A listening socket on 127.0.0.1 with an ephemeral port; aborts the test program when there is none.
int ListenOnLoopback(int backlog, std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed port asks bind for an ephemeral one, and getsockname reads back which one was
    // given.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Callers get no error value, so any failing step stops the whole test program.
        std::abort();
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Emits the low `bytes` bytes of value, lowest first; 0x0102 with 2 bytes gives 0x02 then 0x01.
// Higher bits are dropped.
std::string LittleEndian(std::uint64_t value, std::size_t bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        out += static_cast<char>(value >> (8 * i));
    }
    return out;
}

} // namespace

std::string LittleEndian16(std::uint16_t value) {
    return LittleEndian(value, 2);
}

std::string LittleEndian32(std::uint32_t value) {
    return LittleEndian(value, 4);
}

std::string LittleEndian64(std::uint64_t value) {
    return LittleEndian(value, 8);
}

// ---- PeerConnection ----

PeerConnection::~PeerConnection() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool PeerConnection::send(std::string_view bytes) {
    while (!bytes.empty() && fd_ >= 0) {
        // MSG_NOSIGNAL makes a send on a closed connection return an error instead of raising
        // SIGPIPE.
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        // A send of zero or an error gives up at once. Once fd_ is -1 after a reset, the loop
        // stops and the unsent bytes make the result false.
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return bytes.empty();
}

bool PeerConnection::readMore(std::chrono::steady_clock::time_point deadline) {
    if (ended_ || fd_ < 0) {
        return false;
    }
    // The time left is rounded down to whole milliseconds; under 1 ms counts as expired and no
    // poll is made.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd watched{fd_, POLLIN, 0};
    // A poll timeout (0) and a poll error (negative) are both treated as nothing yet.
    if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
        return true; // nothing yet; the caller looks at its deadline
    }
    char buffer[65536];
    const ssize_t received = ::recv(fd_, buffer, sizeof buffer, 0);
    if (received < 0 && errno == EINTR) {
        return true;
    }
    // 0 from recv is the orderly end and a negative value a reset or other error; either marks the
    // connection ended for good.
    if (received <= 0) {
        ended_ = true;
        return false;
    }
    pending_.append(buffer, static_cast<std::size_t>(received));
    return true;
}

std::optional<std::string> PeerConnection::receive(std::size_t count, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    // One recv may bring fewer bytes than asked, so this loops; an empty readMore just goes round
    // again until the deadline.
    while (pending_.size() < count && std::chrono::steady_clock::now() < deadline) {
        if (!readMore(deadline)) {
            break;
        }
    }
    // On a shortfall `pending_` is left as is, so a later call still gets these bytes first.
    if (pending_.size() < count) {
        return std::nullopt;
    }
    // With 10 bytes pending and count 4, returns the first 4 and keeps 6.
    std::string taken = pending_.substr(0, count);
    pending_.erase(0, count);
    return taken;
}

bool PeerConnection::waitForEnd(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!ended_ && std::chrono::steady_clock::now() < deadline) {
        // The result is ignored; `ended_` records the end, and any bytes read go to `pending_` for
        // receive.
        readMore(deadline);
    }
    return ended_;
}

void PeerConnection::close() {
    // Shutting only the write side sends FIN but leaves reading possible and fd_ open until
    // destruction.
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_WR);
    }
}

void PeerConnection::reset() {
    std::lock_guard lock(fdMutex_);
    if (fd_ < 0) {
        return;
    }
    // Closing with a zero linger time sends a reset in place of the orderly end.
    const linger abortive{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(fd_);
    // With fd_ at -1, send, readMore, close and interrupt do nothing, and `ended_` makes
    // waitForEnd return true at once.
    fd_ = -1;
    ended_ = true;
}

void PeerConnection::interrupt() {
    std::lock_guard lock(fdMutex_);
    // Shutting both directions makes a poll or recv blocked on the script's thread return, ending
    // the script's bounded call early.
    if (fd_ >= 0) {
        ::shutdown(fd_, SHUT_RDWR);
    }
}

// ---- ScriptedTcpPeer ----

ScriptedTcpPeer::ScriptedTcpPeer(Script script) : script_(std::move(script)) {
    // A full-length queue holds bursts of connects until the loop accepts them.
    listenFd_ = ListenOnLoopback(SOMAXCONN, port_);
    // Started last, so the loop sees listenFd_ and port_ already set.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

ScriptedTcpPeer::~ScriptedTcpPeer() {
    // `stopping_` is set first; the shutdown then makes a blocked accept4 return with an error,
    // which ends the loop.
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    // After this join no new connection or script thread can appear while the scripts are woken
    // and joined.
    acceptThread_.join();
    {
        std::lock_guard lock(mutex_);
        for (const auto& connection : connections_) {
            connection->interrupt();
        }
    }
    // No lock is needed here: the accept thread, the only code that adds to threads_, has ended.
    for (std::thread& thread : threads_) {
        thread.join();
    }
    ::close(listenFd_);
}

void ScriptedTcpPeer::acceptLoop() {
    while (!stopping_) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // A client that gave up before being accepted (ECONNABORTED) and an interrupted call
            // are retried. Any other error, such as after the destructor's shutdown, ends the
            // loop.
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return;
        }
        auto connection = std::make_shared<PeerConnection>(fd);
        // The lock is held while the thread starts, so the script cannot raise scriptsDone_ before
        // connections_ counts its connection.
        std::lock_guard lock(mutex_);
        connections_.push_back(connection);
        threads_.emplace_back([this, connection] {
            script_(*connection);
            // The orderly half-close follows a script that just returned; after a reset it does
            // nothing, because fd_ is then -1.
            connection->close();
            {
                std::lock_guard done(mutex_);
                ++scriptsDone_;
            }
            changed_.notify_all();
        });
        // Wakes waitForConnections, whose predicate sees the new entry in connections_.
        changed_.notify_all();
    }
}

std::size_t ScriptedTcpPeer::connectionCount() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

bool ScriptedTcpPeer::waitForConnections(std::size_t count, std::chrono::milliseconds within) const {
    std::unique_lock lock(mutex_);
    // The predicate is checked first, so connections already accepted return true without waiting.
    return changed_.wait_for(lock, within, [&] { return connections_.size() >= count; });
}

bool ScriptedTcpPeer::waitForScriptsDone(std::size_t count, std::chrono::milliseconds within) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, within, [&] { return scriptsDone_ >= count; });
}

// ---- UnansweredTcpPort ----

UnansweredTcpPort::UnansweredTcpPort() {
    // A queue of length 0 holds one connection; the filler takes it, and the kernel drops the SYNs of
    // every later connect, which therefore stays in progress.
    listenFd_ = ListenOnLoopback(0, port_);
    fillerFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port_);
    // A failed filler connect aborts the test program, as a missing listener does.
    if (fillerFd_ < 0 || ::connect(fillerFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::abort();
    }
}

UnansweredTcpPort::~UnansweredTcpPort() {
    ::close(fillerFd_);
    ::close(listenFd_);
}

} // namespace test_support
