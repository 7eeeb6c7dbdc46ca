#include "port/async_select.h"

#include "port/mutex.h"
#include "port/process_lifetime.h"
#include "port/queue_hooks.h"
#include "port/socket_state.h"

#include <cerrno>
#include <climits>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unordered_map>
#include <vector>

namespace port {

namespace {

enum class SocketPhase {
    Idle,       // a stream socket that has neither connected nor listened: not watched
    Connecting, // waiting for the outcome of connect
    Connected,
    Failed, // the connect failed: nothing more is posted
    Listening,
    Datagram,
};

struct SocketEntry {
    SocketPhase phase = SocketPhase::Idle;
    std::uint64_t serial = 0; // tells a socket from a later one that got the same descriptor

    // The registration; owner 0 when there is none.
    ThreadId owner = 0;
    WindowHandle window = 0;
    std::uint32_t message = 0;
    std::uint32_t events = 0;

    bool readEnabled = true;   // FD_READ (and FD_CLOSE) may be posted
    bool writeEnabled = true;  // FD_WRITE may be posted
    bool acceptEnabled = true; // FD_ACCEPT may be posted
    bool closePosted = false;
    bool resetSeen = false; // a receive already consumed the reset, so SO_ERROR no longer shows it
};

struct SocketTable {
    Mutex mutex;
    std::unordered_map<SocketHandle, SocketEntry> sockets GUARDED_BY(mutex);
    std::uint64_t nextSerial GUARDED_BY(mutex) = 1;
};

SocketTable& table() {
    static port::ProcessLifetime<SocketTable> instance;
    return *instance;
}

// A socket the owning thread waits on, as it was when the wait began.
struct WatchedSocket {
    SocketHandle socket;
    std::uint64_t serial;
};

void wakeOwner(const SocketEntry& entry) {
    if (entry.owner != 0 && entry.owner != currentThreadIdIfAny()) {
        if (const std::shared_ptr<ThreadQueue> queue = findThreadQueue(entry.owner)) {
            queue->wake();
        }
    }
}

// Ends a registration and drops its notifications that still wait in the owner's queue.
void dropRegistration(SocketHandle socket, SocketEntry& entry) {
    if (entry.owner != 0) {
        if (const std::shared_ptr<ThreadQueue> queue = findThreadQueue(entry.owner)) {
            const WindowHandle window = entry.window;
            const std::uint32_t message = entry.message;
            queue->removeIf([&](const Message& queued) {
                return queued.window == window && queued.message == message &&
                       queued.wParam == static_cast<std::uintptr_t>(socket);
            });
        }
    }
    entry.owner = 0;
    entry.window = 0;
    entry.message = 0;
    entry.events = 0;
}

int pendingSocketError(SocketHandle socket) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return errno;
    }
    return error;
}

int bytesWaiting(SocketHandle socket) {
    int count = 0;
    return ioctl(socket, FIONREAD, &count) == 0 ? count : 0;
}

short interestOf(const SocketEntry& entry) {
    if (entry.owner == 0 || entry.events == 0) {
        return 0;
    }
    short interest = 0;
    switch (entry.phase) {
    case SocketPhase::Connecting:
        return POLLOUT;
    case SocketPhase::Connected:
        if (entry.writeEnabled && (entry.events & FD_WRITE)) {
            interest |= POLLOUT;
        }
        if (entry.readEnabled && !entry.closePosted && (entry.events & (FD_READ | FD_CLOSE))) {
            interest |= POLLIN | POLLRDHUP;
        }
        return interest;
    case SocketPhase::Listening:
        return entry.acceptEnabled && (entry.events & FD_ACCEPT) ? POLLIN : 0;
    case SocketPhase::Datagram:
        if (entry.readEnabled && (entry.events & FD_READ)) {
            interest |= POLLIN;
        }
        if (entry.writeEnabled && (entry.events & FD_WRITE)) {
            interest |= POLLOUT;
        }
        return interest;
    case SocketPhase::Idle:
    case SocketPhase::Failed:
        return 0;
    }
    return 0;
}

void notify(ThreadQueue& queue, SocketHandle socket, const SocketEntry& entry, std::uint32_t event,
            int error) {
    if (entry.events & event) {
        queue.post(Message{entry.window, entry.message, static_cast<std::uintptr_t>(socket),
                           makeSelectLParam(event, error)});
    }
}

void onConnectOutcome(ThreadQueue& queue, SocketHandle socket, SocketEntry& entry) {
    const int error = pendingSocketError(socket);
    if (error != 0) {
        entry.phase = SocketPhase::Failed;
        notify(queue, socket, entry, FD_CONNECT, socketErrorFromErrno(error, true));
        return;
    }
    entry.phase = SocketPhase::Connected;
    entry.readEnabled = true;
    notify(queue, socket, entry, FD_CONNECT, 0);
    if (entry.events & FD_WRITE) {
        entry.writeEnabled = false;
        notify(queue, socket, entry, FD_WRITE, 0);
    }
}

// A connected stream socket has data, or its peer closed or reset the connection.
void onStreamReadable(ThreadQueue& queue, SocketHandle socket, SocketEntry& entry) {
    entry.readEnabled = false;
    if (bytesWaiting(socket) > 0) {
        notify(queue, socket, entry, FD_READ, 0);
        return;
    }
    // Nothing left to read: the connection is over.
    const int error = entry.resetSeen ? WSAECONNRESET : socketErrorFromErrno(pendingSocketError(socket));
    entry.closePosted = true;
    notify(queue, socket, entry, FD_CLOSE, error);
}

void onReady(ThreadQueue& queue, SocketHandle socket, SocketEntry& entry, short interest, short ready) {
    constexpr short kBroken = POLLERR | POLLHUP;
    switch (entry.phase) {
    case SocketPhase::Connecting:
        if (ready & (POLLOUT | kBroken)) {
            onConnectOutcome(queue, socket, entry);
        }
        return;
    case SocketPhase::Connected:
        // A broken connection counts as writable: the next send reports the error.
        if ((interest & POLLOUT) && (ready & (POLLOUT | kBroken))) {
            entry.writeEnabled = false;
            notify(queue, socket, entry, FD_WRITE, 0);
        }
        if ((interest & POLLIN) && (ready & (POLLIN | POLLRDHUP | kBroken))) {
            onStreamReadable(queue, socket, entry);
        }
        return;
    case SocketPhase::Listening:
        if (ready & (POLLIN | kBroken)) {
            entry.acceptEnabled = false;
            notify(queue, socket, entry, FD_ACCEPT, 0);
        }
        return;
    case SocketPhase::Datagram:
        if ((interest & POLLOUT) && (ready & POLLOUT)) {
            entry.writeEnabled = false;
            notify(queue, socket, entry, FD_WRITE, 0);
        }
        // A pending error (an ICMP answer) is read, and cleared, by the next receive.
        if ((interest & POLLIN) && (ready & (POLLIN | POLLERR))) {
            entry.readEnabled = false;
            notify(queue, socket, entry, FD_READ, 0);
        }
        return;
    case SocketPhase::Idle:
    case SocketPhase::Failed:
        return;
    }
}

// Runs `change` on the socket's entry, when it is known, and wakes its owner to look again.
template <typename Change> void updateEntry(SocketHandle socket, Change change) {
    SocketTable& sockets = table();
    MutexLock guard(sockets.mutex);
    const auto found = sockets.sockets.find(socket);
    if (found != sockets.sockets.end()) {
        change(found->second);
        wakeOwner(found->second);
    }
}

} // namespace

int selectSocketEvents(SocketHandle socket, WindowHandle window, std::uint32_t message,
                       std::uint32_t events) {
    SocketTable& sockets = table();
    MutexLock guard(sockets.mutex);
    const auto found = sockets.sockets.find(socket);
    if (found == sockets.sockets.end()) {
        setLastSocketError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    SocketEntry& entry = found->second;
    if (events == 0) {
        dropRegistration(socket, entry);
        return 0;
    }
    const ThreadId owner = queueWindowOwner(window);
    if (owner == 0) {
        setLastSocketError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    entry.owner = owner;
    entry.window = window;
    entry.message = message;
    entry.events = events;
    // Every registration looks afresh: FD_READ while data wait, FD_WRITE while writable.
    entry.readEnabled = true;
    entry.writeEnabled = true;
    entry.acceptEnabled = true;
    wakeOwner(entry);
    return 0;
}

void waitForSocketsOrWake(ThreadQueue& queue, std::optional<std::chrono::milliseconds> timeout) {
    std::vector<pollfd> descriptors{pollfd{queue.wakeDescriptor(), POLLIN, 0}};
    std::vector<WatchedSocket> watched;
    SocketTable& sockets = table();
    {
        MutexLock guard(sockets.mutex);
        for (const auto& [socket, entry] : sockets.sockets) {
            if (entry.owner != queue.id()) {
                continue;
            }
            if (const short interest = interestOf(entry)) {
                descriptors.push_back(pollfd{socket, interest, 0});
                watched.push_back(WatchedSocket{socket, entry.serial});
            }
        }
    }
    const int waitMs =
        timeout ? static_cast<int>(std::min<std::chrono::milliseconds::rep>(timeout->count(), INT_MAX)) : -1;
    if (poll(descriptors.data(), descriptors.size(), waitMs) <= 0) {
        return; // time-out, or a signal: the caller looks at its queue and timers again
    }
    if (descriptors[0].revents) {
        queue.clearWake();
    }
    MutexLock guard(sockets.mutex);
    for (std::size_t index = 0; index < watched.size(); ++index) {
        const pollfd& polled = descriptors[index + 1];
        if (polled.revents == 0) {
            continue;
        }
        const auto found = sockets.sockets.find(watched[index].socket);
        // The socket may have been closed, re-registered elsewhere or its interest changed meanwhile.
        if (found == sockets.sockets.end() || found->second.serial != watched[index].serial ||
            found->second.owner != queue.id()) {
            continue;
        }
        const short interest = interestOf(found->second) & polled.events;
        onReady(queue, polled.fd, found->second, interest, polled.revents);
    }
}

void forgetSocketRegistrationsOf(ThreadId owner) {
    SocketTable& sockets = table();
    MutexLock guard(sockets.mutex);
    for (auto& [socket, entry] : sockets.sockets) {
        if (entry.owner == owner) {
            dropRegistration(socket, entry);
        }
    }
}

void trackSocket(SocketHandle socket, SocketKind kind, bool connected) {
    SocketTable& sockets = table();
    MutexLock guard(sockets.mutex);
    SocketEntry& entry = sockets.sockets[socket];
    dropRegistration(socket, entry); // a stale entry of a descriptor closed behind our back
    entry = SocketEntry{};
    entry.serial = sockets.nextSerial++;
    if (kind == SocketKind::Datagram) {
        entry.phase = SocketPhase::Datagram;
    } else if (connected) {
        entry.phase = SocketPhase::Connected;
    }
}

void untrackSocket(SocketHandle socket) {
    SocketTable& sockets = table();
    MutexLock guard(sockets.mutex);
    const auto found = sockets.sockets.find(socket);
    if (found != sockets.sockets.end()) {
        wakeOwner(found->second); // so that it stops waiting on the descriptor
        dropRegistration(socket, found->second);
        sockets.sockets.erase(found);
    }
}

void connectCalled(SocketHandle socket, bool inProgress) {
    updateEntry(socket, [inProgress](SocketEntry& entry) {
        if (entry.phase == SocketPhase::Idle) {
            entry.phase = inProgress ? SocketPhase::Connecting : SocketPhase::Failed;
        }
    });
}

void listenCalled(SocketHandle socket) {
    updateEntry(socket, [](SocketEntry& entry) {
        if (entry.phase == SocketPhase::Idle) {
            entry.phase = SocketPhase::Listening;
        }
    });
}

void receiveCalled(SocketHandle socket, int errnoValue) {
    updateEntry(socket, [errnoValue](SocketEntry& entry) {
        entry.readEnabled = true;
        if (errnoValue == ECONNRESET) {
            entry.resetSeen = true;
        }
    });
}

void acceptCalled(SocketHandle socket) {
    updateEntry(socket, [](SocketEntry& entry) { entry.acceptEnabled = true; });
}

void sendWouldBlock(SocketHandle socket) {
    updateEntry(socket, [](SocketEntry& entry) { entry.writeEnabled = true; });
}

} // namespace port
