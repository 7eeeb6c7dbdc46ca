#pragma once

#include "hivemesh/transport/net/nw_frame.h"
#include "localengine/engine_socket.h"

#include <cstdint>
#include <functional>
#include <vector>

// One client connection of the engine: it cuts the received bytes into frames and queues the frames the
// engine sends. What it keeps is bounded (engine_limits.h): a frame whose length field passes
// kMaxRequestFrameLength ends the connection before its body is awaited; one Receive reads at most
// kReadBudgetPerTurn bytes, the rest waiting in the socket; a client that stops reading is dropped once
// kMaxUnsent bytes wait to be sent. An idle connection holds no buffer: what is handled or sent is given
// back.
//
// Threads: the engine's loop thread only.
class EngineConnection {
public:
    using Id = std::uint64_t;
    // Handles one whole frame: the header and the body of header.length bytes. False ends the connection.
    using FrameHandler = std::function<bool(const nwFrameHeader& header, const std::uint8_t* body)>;

    static constexpr std::size_t kMaxUnsent = 16u * 1024u * 1024u;

    EngineConnection(Id id, port::UniqueFd fd) : id_(id), fd_(std::move(fd)) {}

    Id id() const { return id_; }
    int fd() const { return fd_.get(); }

    // Reads what waits, up to the budget of a turn, and hands every whole frame to `handler`, in order.
    // False when the connection is to close: the peer closed it or it failed, a length field passed the
    // limit, or the handler refused.
    bool Receive(const FrameHandler& handler);
    // Queues a whole frame; Flush sends it.
    void Queue(const nwFrame& frame);
    // Sends what the socket takes now. False when the connection failed or too much waits.
    bool Flush();
    bool WantsToSend() const { return unsentStart_ < unsent_.size(); }
    // The bytes queued and not yet sent.
    std::size_t Unsent() const { return unsent_.size() - unsentStart_; }

private:
    // Hands on the whole frames at the front of `received_` and drops them; false as Receive.
    bool HandleFrames(const FrameHandler& handler);

    Id id_;
    port::UniqueFd fd_;
    std::vector<std::uint8_t> received_;
    std::vector<std::uint8_t> unsent_;
    std::size_t unsentStart_ = 0; // bytes at the front of unsent_ that went out already
};
