/*
 * Relays a TCP connection between a client socket and a server socket through a simulated link.
 * Each direction delays every chunk by the model's delay and limits the bytes in flight with a
 * window. Each of the two Directions runs two threads: readLoop waits for bytes and window room,
 * reads a chunk, stamps its arrival time and queues it, while writeLoop sends chunks once that
 * time has passed and frees their room one delay later. Each direction's mutex guards its window
 * and queue, and its changed_ condition wakes the other thread. abort sets the shared flag, shuts
 * both sockets and wakes every wait; the destructor aborts, joins the four threads and closes both
 * sockets.
 */
#include "bench/relayed_connection.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The most a direction reads at once, and so the largest chunk on its way.
constexpr std::uint64_t kReadSize = 64 * 1024;

// MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; a send of zero bytes also
// counts as failure.
bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

} // namespace

RelayedConnection::Direction::Direction(RelayedConnection& owner, int from, int to,
                                        Clock::time_point firstByteLeaves, std::uint64_t windowCap)
    : owner_(owner), from_(from), to_(to), firstByteLeaves_(firstByteLeaves), window_(windowCap) {}

void RelayedConnection::Direction::wake() {
    {
        std::lock_guard guard(mutex_); // a thread between its check and its wait gets the notice
    }
    changed_.notify_all();
}

bool RelayedConnection::Direction::waitForBytes() {
    pollfd readable{from_, POLLIN, 0};
    int ready = 0;
    do {
        ready = ::poll(&readable, 1, -1);
    } while (ready < 0 && errno == EINTR);
    // Waits without a timeout; abort's shutdown makes the socket readable, so poll returns and the
    // aborted check then ends the loop.
    return ready > 0 && !owner_.aborted_;
}

std::uint64_t RelayedConnection::Direction::waitForRoom() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (owner_.aborted_) {
            return 0;
        }
        const std::uint64_t room = window_.room(Clock::now());
        if (room > 0) {
            return room;
        }
        const std::optional<Clock::time_point> next = window_.nextAcknowledgement();
        if (next) {
            // Sleeps until the earliest acknowledgement frees room, unless a wake comes first.
            changed_.wait_until(lock, *next);
        } else {
            changed_.wait(lock); // the bytes in flight are still on their way: their arrival comes first
        }
    }
}

void RelayedConnection::Direction::readLoop() {
    for (;;) {
        // The window is asked once bytes wait, so that an idle time before them counts.
        const std::uint64_t room = waitForBytes() ? waitForRoom() : 0;
        if (room == 0) {
            return;
        }
        // E.g. room of 10000 reads at most 10000 bytes, while room of 1 MiB reads at most 64 KiB.
        const std::size_t most = static_cast<std::size_t>(std::min(room, kReadSize));
        Chunk chunk{{}, std::unique_ptr<char[]>(new char[most]), 0};
        const ssize_t got = ::recv(from_, chunk.bytes.get(), most, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            owner_.abort();
            return;
        }
        const Clock::time_point now = Clock::now();
        chunk.size = static_cast<std::size_t>(got);
        // A chunk lands one delay after it was read, but never before firstByteLeaves_ plus the
        // delay: with a 50 ms delay, client bytes reach the server no earlier than 150 ms after
        // construction.
        chunk.arrives = std::max(now, firstByteLeaves_) + owner_.delay_;
        {
            std::lock_guard guard(mutex_);
            window_.sent(chunk.size, now);
            onTheLink_.push_back(std::move(chunk));
        }
        changed_.notify_all();
        // A read of 0 is the end of the stream; its empty chunk is queued behind earlier data, so
        // the writer half-closes only after sending them.
        if (got == 0) {
            return;
        }
    }
}

bool RelayedConnection::Direction::waitForArrival(Chunk& chunk) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (owner_.aborted_) {
            return false;
        }
        if (onTheLink_.empty()) {
            changed_.wait(lock);
            continue;
        }
        const Clock::time_point arrives = onTheLink_.front().arrives;
        if (arrives <= Clock::now()) {
            chunk = std::move(onTheLink_.front());
            onTheLink_.pop_front();
            return true;
        }
        changed_.wait_until(lock, arrives);
    }
}

void RelayedConnection::Direction::writeLoop() {
    Chunk chunk;
    while (waitForArrival(chunk)) {
        // The empty chunk passes the end of the stream on as a half-close of the far socket.
        if (chunk.size == 0) {
            ::shutdown(to_, SHUT_WR);
            return;
        }
        if (!SendAll(to_, chunk.bytes.get(), chunk.size)) {
            owner_.abort();
            return;
        }
        {
            std::lock_guard guard(mutex_);
            // Room is given back only one delay after the send, as if the acknowledgement
            // travelled back over the link.
            window_.acknowledgeAt(chunk.size, Clock::now() + owner_.delay_);
        }
        changed_.notify_all();
    }
}

RelayedConnection::RelayedConnection(int client, int server, const LinkModel& model)
    : client_(client), server_(server), delay_(model.delay),
      toServer_(*this, client, server, Clock::now() + 2 * model.delay, model.windowCap),
      toClient_(*this, server, client, Clock::now(), model.windowCap),
      threads_{std::thread([this] { run(&Direction::readLoop, toServer_); }),
               std::thread([this] { run(&Direction::writeLoop, toServer_); }),
               std::thread([this] { run(&Direction::readLoop, toClient_); }),
               std::thread([this] { run(&Direction::writeLoop, toClient_); })} {}

RelayedConnection::~RelayedConnection() {
    // Aborting first makes every blocked loop return; without it a join could wait forever.
    abort();
    for (std::thread& thread : threads_) {
        thread.join();
    }
    ::close(client_);
    ::close(server_);
}

void RelayedConnection::run(void (Direction::*loop)(), Direction& direction) {
    (direction.*loop)();
    ++endedThreads_;
}

void RelayedConnection::abort() {
    // exchange lets only the first call shut down the sockets and wake the waits; later calls,
    // including the destructor's, return at once.
    if (aborted_.exchange(true)) {
        return;
    }
    ::shutdown(client_, SHUT_RDWR);
    ::shutdown(server_, SHUT_RDWR);
    toServer_.wake();
    toClient_.wake();
}
