#include "localengine/engine_connection.h"

namespace {

constexpr std::size_t kReadSize = 64 * 1024;

} // namespace

bool EngineConnection::Receive(const FrameHandler& handler) {
    for (;;) {
        const std::size_t kept = received_.size();
        received_.resize(kept + kReadSize);
        const SocketTransfer read = ReceiveSome(fd_.Get(), received_.data() + kept, kReadSize);
        received_.resize(kept + read.bytes);
        if (read.ended) {
            return false;
        }
        if (read.bytes == 0) {
            return true;
        }
        if (!HandleFrames(handler)) {
            return false;
        }
    }
}

bool EngineConnection::HandleFrames(const FrameHandler& handler) {
    std::size_t offset = 0;
    nwFrameHeader header;
    while (nwReadFrameHeader(received_.data() + offset, static_cast<std::uint32_t>(received_.size() - offset),
                             header)) {
        if (header.length > NW_MAX_FRAME_LENGTH) {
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
        const SocketTransfer sent =
            SendSome(fd_.Get(), unsent_.data() + unsentStart_, unsent_.size() - unsentStart_);
        if (sent.ended) {
            return false;
        }
        if (sent.bytes == 0) {
            break;
        }
        unsentStart_ += sent.bytes;
    }
    if (!WantsToSend()) {
        unsent_.clear();
        unsentStart_ = 0;
    }
    return unsent_.size() - unsentStart_ <= kMaxUnsent;
}
