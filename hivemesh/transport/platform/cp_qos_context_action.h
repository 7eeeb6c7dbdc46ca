#pragma once

#include "hivemesh/transport/kernel/tz_result.h"
#include "hivemesh/transport/platform/cp_qos_buffers.h"

#include <cstdint>
#include <memory>

struct plfSocket;

// Kinds of bandwidth action, as given to cpCQoSContextAction::Create and tzIQoSContext::SetKind.
inline constexpr std::uint32_t QOS_KIND_HIGH = 1;                    // no limits
inline constexpr std::uint32_t QOS_KIND_LOW_SERVER = 2;              // shared budgets both ways
inline constexpr std::uint32_t QOS_KIND_LOW_SERVER_RECEIVE_ONLY = 3; // shared receive budget
inline constexpr std::uint32_t QOS_KIND_LOW_SERVER_SEND_ONLY = 4;    // shared send budget
inline constexpr std::uint32_t QOS_KIND_OWN = 5;                     // own limits both ways
inline constexpr std::uint32_t QOS_KIND_OWN_RECEIVE_ONLY = 6;        // own receive limit
inline constexpr std::uint32_t QOS_KIND_OWN_SEND_ONLY = 7;           // own send limit

// Directions of cpCQoSContextAction::SetLimit.
inline constexpr std::uint32_t QOS_DIRECTION_RECEIVE = 0;
inline constexpr std::uint32_t QOS_DIRECTION_SEND = 1;

// Bytes that limited actions moved in one second, added up by cpCQoSContextAction::Tick.
struct cpQoSByteTotals {
    std::uint32_t received = 0;
    std::uint32_t sent = 0;
};

// How a connection reads and sends: a strategy object chosen by kind (1 to 7). The connection hands it
// its send buffer, receive buffer and socket; the action moves bytes between them under its kind's
// bandwidth rules. Everything runs on the library thread with the library mutex held.
class cpCQoSContextAction {
public:
    // A new action of the kind, or none for a kind outside 1 to 7.
    static std::unique_ptr<cpCQoSContextAction> Create(std::uint32_t kind);

    virtual ~cpCQoSContextAction() = default;
    cpCQoSContextAction(const cpCQoSContextAction&) = delete;
    cpCQoSContextAction& operator=(const cpCQoSContextAction&) = delete;

    // The connection's buffers and socket; they must outlive the action or be set again.
    void SetConnection(cpQoSSendBuffer* sendBuffer, cpQoSReceiveBuffer* receiveBuffer, plfSocket* socket);

    virtual std::uint32_t GetKind() const = 0;

    // Reads what the socket has (within the kind's allowance) into the receive buffer, making the buffer
    // when there is none; answers the bytes read by this call. Never reports errors: a close or error
    // arrives as a socket event of its own.
    virtual std::int32_t Receive() = 0;

    // Sends from the current send buffer until it is done, the socket would block or the allowance is
    // spent; `sent` receives the bytes sent. False only for a hard socket error.
    virtual bool Send(std::uint32_t& sent) = 0;

    // Whether sending (receiving) stopped for lack of allowance since the last call; clears the flag.
    virtual bool TakeSendBlocked() = 0;
    virtual bool TakeReceiveBlocked() = 0;

    // Sets a limit of the own-budget kinds in bytes per second; the other kinds ignore it.
    virtual void SetLimit(std::uint32_t direction, const std::uint32_t* bytesPerSecond) = 0;

    // The per-second step: the own-budget kinds add what they moved to `totals` and refill.
    virtual void Tick(cpQoSByteTotals& totals) = 0;

protected:
    cpCQoSContextAction() = default;

    // One read chunk, at most this many bytes.
    static constexpr std::uint32_t kReceiveChunk = 1024;
    // One send chunk, at most this many bytes.
    static constexpr std::uint32_t kSendChunk = 4096;

    // Makes the receive buffer when the connection has none yet.
    void EnsureReceiveBuffer();
    // Reads at most `wanted` bytes (up to kReceiveChunk) and appends them to the receive buffer; the
    // count read, or 0 when the read failed (would-block, close, error).
    std::uint32_t ReceiveChunk(std::uint32_t wanted);
    // Whether a send buffer with bytes left to send exists.
    bool HasBytesToSend() const;
    // Sends at most `wanted` bytes from the send buffer's position and moves it on; the platform result.
    tzResult SendChunk(std::uint32_t wanted, std::uint32_t& sentNow);
    // Asks the socket to report readable data or writability again.
    void Rearm();

    cpQoSSendBuffer* m_pSendBuffer = nullptr;
    cpQoSReceiveBuffer* m_pReceiveBuffer = nullptr;
    plfSocket* m_pSocket = nullptr;
};
