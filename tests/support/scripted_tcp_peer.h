#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test_support {

// One accepted connection as a peer script sees it: blocking calls on the peer's socket, each bounded,
// so that a script never hangs a test.
class PeerConnection {
public:
    static constexpr std::chrono::milliseconds kDefaultWait{10000};

    explicit PeerConnection(int fd) : fd_(fd) {}
    ~PeerConnection();
    PeerConnection(const PeerConnection&) = delete;
    PeerConnection& operator=(const PeerConnection&) = delete;

    // Sends all the bytes; false when the connection ended first.
    bool send(std::string_view bytes);
    // The next `count` bytes, waiting for them; nothing when the connection ended or `within` passed first
    // (the bytes that did come stay for the next call).
    std::optional<std::string> receive(std::size_t count, std::chrono::milliseconds within = kDefaultWait);
    // Waits until the other side closed or reset the connection; bytes that arrive meanwhile are kept for
    // receive. False when it is still open after `within`.
    bool waitForEnd(std::chrono::milliseconds within = kDefaultWait);
    // Ends the connection in order (FIN) or with a reset (RST). Later calls find it ended.
    void close();
    void reset();

private:
    friend class ScriptedTcpPeer;

    // Reads what is there, waiting at most until `deadline`; false once the connection has ended.
    bool readMore(std::chrono::steady_clock::time_point deadline);
    // Wakes a call that waits (the peer is stopping).
    void interrupt();

    std::mutex fdMutex_;  // guards fd_ against a reset on the script's thread while the peer interrupts
    int fd_;              // -1 once reset
    std::string pending_; // received, not yet handed to the script
    bool ended_ = false;
};

// A TCP peer on 127.0.0.1 with an ephemeral port for tests of the transport's connections: it accepts
// every connection and plays `script` on it, each on a thread of its own. A script sends scripted bytes,
// reads what the code under test sends, and ends the connection with a close, a reset, or by returning
// (which closes in order). What a test wants to check it records from inside the script.
//
// The destructor stops accepting, wakes the scripts that wait and joins every thread.
class ScriptedTcpPeer {
public:
    using Script = std::function<void(PeerConnection&)>;

    explicit ScriptedTcpPeer(Script script);
    ~ScriptedTcpPeer();
    ScriptedTcpPeer(const ScriptedTcpPeer&) = delete;
    ScriptedTcpPeer& operator=(const ScriptedTcpPeer&) = delete;

    std::uint16_t port() const { return port_; }
    // Connections accepted so far.
    std::size_t connectionCount() const;
    // Waits until at least `count` connections were accepted; false after `within`.
    bool waitForConnections(std::size_t count,
                            std::chrono::milliseconds within = PeerConnection::kDefaultWait) const;
    // Waits until the scripts of at least `count` connections have returned; false after `within`.
    bool waitForScriptsDone(std::size_t count,
                            std::chrono::milliseconds within = PeerConnection::kDefaultWait) const;

private:
    void acceptLoop();

    Script script_;
    int listenFd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::shared_ptr<PeerConnection>> connections_;
    std::size_t scriptsDone_ = 0;
    std::vector<std::thread> threads_;
    std::thread acceptThread_;
};

// A loopback port whose connects never complete: its listener's queue is full and nobody accepts, so the
// kernel drops every new connection attempt. For connect time-outs with a real socket.
class UnansweredTcpPort {
public:
    UnansweredTcpPort();
    ~UnansweredTcpPort();
    UnansweredTcpPort(const UnansweredTcpPort&) = delete;
    UnansweredTcpPort& operator=(const UnansweredTcpPort&) = delete;

    std::uint16_t port() const { return port_; }

private:
    int listenFd_ = -1;
    int fillerFd_ = -1;
    std::uint16_t port_ = 0;
};

// Little-endian field builders for the bytes a peer script sends.
std::string LittleEndian16(std::uint16_t value);
std::string LittleEndian32(std::uint32_t value);
std::string LittleEndian64(std::uint64_t value);

} // namespace test_support
