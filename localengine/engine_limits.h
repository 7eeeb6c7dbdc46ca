#pragma once

#include <cstddef>
#include <cstdint>

// What the engine lets its clients make it hold, so that one client (a stuck library, or a process that
// floods the port) can neither freeze the loop nor grow the engine without bound. A game's library holds
// one connection, sends a request now and then and hands over a job of thousands of files at most once a
// run; every bound is far above that.

// Connections served at once; a connection beyond them is closed at once, unless an idle one gives way to
// it (client_give_way.h). Two games sharing one engine, each with a connection that lingers while its
// library reconnects, need four.
inline constexpr std::size_t kMaxEngineClients = 32;
// Connections accepted in one turn of the loop, so that a flood of connects still leaves the turn to the
// clients already served.
inline constexpr std::size_t kMaxAcceptsPerTurn = 8;
// Bytes read from one connection in one turn: the rest waits in the socket for the next turn, so a client
// that sends without pause delays the others by at most this much work per turn.
inline constexpr std::size_t kReadBudgetPerTurn = 64 * 1024;
// A connection whose answers wait unsent beyond this is not read until they went out: requests cannot
// pile up answers for a client that does not read them.
inline constexpr std::size_t kMaxUnsentBeforeReading = 256 * 1024;
// The longest request frame. The library sends a job of more than 130 047 bytes split, one file per
// frame (at most 540 bytes and a URL list of 32 767), so its longest frame is below 128 KiB.
inline constexpr std::uint32_t kMaxRequestFrameLength = 256 * 1024;
// The bytes that split jobs still being received may hold, over every connection together: the largest
// job (CDNLC_MAX_JOB_FILES files of a few hundred bytes) takes well under half of it.
inline constexpr std::size_t kMaxReceivingJobBytes = 128u * 1024u * 1024u;

// The bytes held by split jobs still being received, shared by every client's requests: at most `limit`
// (kMaxReceivingJobBytes; the fuzz target sets a small one that its inputs reach).
class ReceivingJobBytes {
public:
    explicit ReceivingJobBytes(std::size_t limit = kMaxReceivingJobBytes) : limit_(limit) {}

    // Takes `bytes` from the budget; false (taking nothing) when they do not fit.
    bool Take(std::size_t bytes) {
        if (bytes > limit_ - held_) {
            return false;
        }
        held_ += bytes;
        return true;
    }
    void Give(std::size_t bytes) { held_ -= bytes; }
    std::size_t Held() const { return held_; }
    std::size_t Limit() const { return limit_; }

private:
    const std::size_t limit_;
    std::size_t held_ = 0;
};
