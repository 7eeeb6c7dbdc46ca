#pragma once

#include "bench/congestion_window.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

// How the latency relay's link behaves.
struct LinkModel {
    std::chrono::microseconds delay{}; // each direction's one-way delay
    std::uint64_t windowCap = 0;       // the most bytes in flight in a direction (CongestionWindow)
};

// One client connection through the latency relay and its connection to the server, as a link with delay
// and a congestion window in each direction would carry it:
//   - the handshake: the client's first byte leaves a round trip after the connection was opened (the
//     client's connect returns at once on loopback, where on a real link it waits for the server's answer);
//   - each byte arrives `delay` after it entered the link, and enters it only when the direction's
//     congestion window has room; its acknowledgement comes back `delay` after it arrived;
//   - an end (the peer's close of its sending side) travels like a byte; a failed read or write ends both
//     connections at once.
// Each direction has a thread that reads and one that writes, so that a slow reader at one end holds only
// its own direction. Owns both descriptors; the destructor ends the relay of both and joins its threads.
class RelayedConnection {
public:
    RelayedConnection(int client, int server, const LinkModel& model);
    ~RelayedConnection();
    RelayedConnection(const RelayedConnection&) = delete;
    RelayedConnection& operator=(const RelayedConnection&) = delete;

    // Both directions ended.
    bool finished() const { return endedThreads_ == 4; }
    // Ends both connections now.
    void abort();

private:
    using Clock = CongestionWindow::Clock;

    // A part of the byte stream on its way: its bytes, or the end of the stream when it has none.
    struct Chunk {
        Clock::time_point arrives;
        std::unique_ptr<char[]> bytes;
        std::size_t size = 0;
    };

    // One direction: a thread reads what its sender sends as the window lets it into the link, a second
    // thread hands it to the receiver once it arrived.
    class Direction {
    public:
        Direction(RelayedConnection& owner, int from, int to, Clock::time_point firstByteLeaves,
                  std::uint64_t windowCap);
        void readLoop();
        void writeLoop();
        // Wakes both threads, to see that the relay ended.
        void wake();

    private:
        // Waits until the sender's bytes can be read; false when the relay ended meanwhile.
        bool waitForBytes();
        // Waits for room in the window; 0 when the relay ended meanwhile.
        std::uint64_t waitForRoom();
        // Waits for the next chunk to arrive; false when the relay ended meanwhile.
        bool waitForArrival(Chunk& chunk);

        RelayedConnection& owner_;
        const int from_;
        const int to_;
        const Clock::time_point firstByteLeaves_;
        std::mutex mutex_;
        std::condition_variable changed_;
        std::deque<Chunk> onTheLink_;
        CongestionWindow window_;
    };

    void run(void (Direction::*loop)(), Direction& direction);

    const int client_;
    const int server_;
    const std::chrono::microseconds delay_;
    std::atomic<bool> aborted_ = false;
    std::atomic<int> endedThreads_ = 0;
    Direction toServer_;
    Direction toClient_;
    std::thread threads_[4];
};
