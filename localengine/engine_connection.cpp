/*
 * Cuts one client's received bytes into frames and buffers the frames sent to it, reading into the
 * tail of received_ and sending from unsentStart_ on. Both buffers drop handled or sent bytes and
 * free their memory once empty.
 */
#include "localengine/engine_connection.h"

#include "localengine/engine_limits.h"

#include <utility>

namespace {

// Gives the vector's memory back once it holds nothing.
void ReleaseWhenEmpty(std::vector<std::uint8_t>& bytes) {
    if (bytes.empty()) {
        // Swapping with a new vector frees the capacity, which clear() would keep.
        std::vector<std::uint8_t>().swap(bytes);
    }
}

} // namespace

bool EngineConnection::Receive(const FrameHandler& handler) {
    const std::size_t kept = received_.size();
    // The buffer grows by a full budget for the read and then shrinks to what came; an earlier
    // partial frame stays at its front.
    received_.resize(kept + kReadBudgetPerTurn);
    const SocketTransfer read = ReceiveSome(fd_.get(), received_.data() + kept, kReadBudgetPerTurn);
    received_.resize(kept + read.bytes);
    const bool open = !read.ended && HandleFrames(handler);
    ReleaseWhenEmpty(received_);
    return open;
}

bool EngineConnection::HandleFrames(const FrameHandler& handler) {
    std::size_t offset = 0;
    nwFrameHeader header;
    while (nwReadFrameHeader(received_.data() + offset, static_cast<std::uint32_t>(received_.size() - offset),
                             header)) {
        // This is checked before the body is awaited, so a huge length field cannot make the
        // buffer grow to hold it.
        if (header.length > kMaxRequestFrameLength) {
            return false;
        }
        const std::size_t frameSize = NW_FRAME_HEADER_SIZE + header.length;
        if (received_.size() - offset < frameSize) {
            break;
        }
        if (!handler(header, received_.data() + offset + NW_FRAME_HEADER_SIZE)) {
            return false;
        }
        offset += frameSize;
    }
    received_.erase(received_.begin(), received_.begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
}

void EngineConnection::Queue(const nwFrame& frame) {
    if (frame.Valid()) {
        unsent_.insert(unsent_.end(), frame.Bytes(), frame.Bytes() + frame.Size());
    }
}

bool EngineConnection::Flush() {
    while (WantsToSend()) {
        const SocketTransfer sent = SendSome(fd_.get(), unsent_.data() + unsentStart_, Unsent());
        if (sent.ended) {
            return false;
        }
        if (sent.bytes == 0) {
            break;
        }
        unsentStart_ += sent.bytes;
    }
    // What went out leaves the queue once it is at least half of it, so that a client that always lags a
    // little does not keep everything ever sent to it.
    if (unsentStart_ >= unsent_.size() / 2) {
        // For example, with 100 bytes queued and 60 sent, 60 >= 50 so they are erased; with 40
        // sent they would stay.
        unsent_.erase(unsent_.begin(),
                      unsent_.begin() + static_cast<std::ptrdiff_t>(std::exchange(unsentStart_, 0)));
        ReleaseWhenEmpty(unsent_);
    }
    return Unsent() <= kMaxUnsent;
}
