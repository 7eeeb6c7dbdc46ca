#pragma once

#include "hivemesh/transport/kernel/tz_unknown.h"
#include "hivemesh/transport/platform/plf_socket.h"

#include <cstdint>

// The contract between a connection (tzIQoSContext, one TCP connection of the transport) and the protocol
// layers that sit on it (nwIQoSNetStack). The connection owns the socket and an ordered array of layers,
// element 0 the top layer (next to the download engine), the last the bottom layer (next to the socket).
// It turns socket notifications into calls on its layers, and its layers hand their outgoing bytes down
// to it. The layers live in hivemesh/transport/net/; this header is all the connection knows of them.
//
// Threads: the library thread calls the connection's notification steps with the library mutex held.
// Every other caller (a library call on the application's thread, the result reporter on a request
// worker) holds the library mutex for the whole use of a connection and its layers.

// ---- States (tzIQoSContext::GetState) ----

inline constexpr std::uint32_t QOSCTX_STATE_NEW = 0;        // constructed, not created
inline constexpr std::uint32_t QOSCTX_STATE_CREATING = 1;   // inside Create
inline constexpr std::uint32_t QOSCTX_STATE_CREATED = 2;    // socket attached, not connected
inline constexpr std::uint32_t QOSCTX_STATE_CONNECTING = 3; // connect under way, connect timer running
inline constexpr std::uint32_t QOSCTX_STATE_CONNECTED = 4;  // connected (also an accepted socket)
inline constexpr std::uint32_t QOSCTX_STATE_FAILED = 5;     // refused, unreachable, timed out, failed at once
inline constexpr std::uint32_t QOSCTX_STATE_SENDING = 6;    // a flush of the send buffers is running
inline constexpr std::uint32_t QOSCTX_STATE_RECEIVING = 7;  // a read is running
inline constexpr std::uint32_t QOSCTX_STATE_IDLE = 8;       // after a completed send or read
inline constexpr std::uint32_t QOSCTX_STATE_CLOSING = 9;    // inside the close
inline constexpr std::uint32_t QOSCTX_STATE_CLOSED = 10; // closed for good: never created or connected again

// ---- Flags and events: one set of bits. A flag set makes the connection raise or deliver its event ----

inline constexpr std::uint32_t QOSCTX_CONNECT_TIMEOUT = 1; // connect failures: log, mark, tell, close
inline constexpr std::uint32_t QOSCTX_WRITABLE = 2;        // tell the layers when the send queue ran empty
inline constexpr std::uint32_t QOSCTX_IDLE_TIMEOUT = 4;    // report the idle limit (no close)
inline constexpr std::uint32_t QOSCTX_MEASURE_RECEIVE = 8; // count received bytes for GetReceiveRate
inline constexpr std::uint32_t QOSCTX_MEASURE_SEND = 16;   // count sent bytes for GetSendRate
inline constexpr std::uint32_t QOSCTX_ERROR = 32;          // tell the layers of an error (it closes anyway)
inline constexpr std::uint32_t QOSCTX_SCHEDULE = 64;       // understood by layers; never raised here

// ---- Options (tzIQoSContext::SetOption) ----

inline constexpr std::uint32_t QOSOPT_CONNECT_TIMEOUT = 1; // one word: seconds, default 5
inline constexpr std::uint32_t QOSOPT_IDLE_LIMIT = 4;      // one word: seconds, default 60
inline constexpr std::uint32_t QOSOPT_SCHEDULE = 64;       // five words: stored, no effect on the connection

// Outgoing bytes handed from a layer to the one below it, or to the connection.
struct nwPacket {
    const std::uint8_t* data = nullptr;
    std::uint32_t length = 0;
};

class tzIQoSContext;

// What a connection asks of each of its protocol layers (interface id IID_nwIQoSNetStack). A layer's
// notification operations answer whether the notification goes on to the layers above: walks go from the
// bottom layer up and end at the first false.
class nwIQoSNetStack : public tzIUnknown {
public:
    // Bytes handed down by the layer above.
    virtual void Send(const nwPacket* packet) = 0;
    // The connection is up.
    virtual bool OnConnected() = 0;
    // The connect found the host unreachable.
    virtual bool OnHostUnreach() = 0;
    // An event whose flag the connection has set (QOSCTX_*); `reserved` is 0.
    virtual bool OnEvent(std::uint32_t event, std::uint32_t reserved) = 0;
    // Received bytes: every byte not consumed yet, the oldest first. Answers the bytes consumed from the
    // front (0 to length); a negative answer closes the connection. The bytes are valid only during the
    // call; what is not consumed is offered again, followed by new bytes, on the next delivery.
    virtual std::int32_t OnReceive(const std::uint8_t* data, std::uint32_t length) = 0;
    // The connection has closed; nothing reaches the layer afterwards.
    virtual void OnShutdown() = 0;
    // The connection below the layer, set when the layer is pushed. The layer holds no reference to it:
    // the connection outlives its layers' use of it.
    virtual void SetLowerContext(tzIQoSContext* context) = 0;
};

// What a stream dispatcher hands a complete frame to: the body as received (padding included), its
// length from the frame header, and the context given at registration. The bytes live only for the call.
using nwFrameHandler = void (*)(const std::uint8_t* body, std::uint32_t length, void* context);

// The frame parser of a connection without layers (class id CLSID_nwCStreamDispatcher).
class nwIStreamDispatcher : public tzIUnknown {
public:
    // Routes frames of (group, message id) to the handler; the first registration of a pair wins.
    // NW_S_OK.
    virtual tzResult RegisterHandler(std::uint16_t group, std::uint32_t msgId, nwFrameHandler handler,
                                     void* context) = 0;
    // Dispatches every complete frame at the start of the bytes; `consumed` receives the bytes of the
    // frames handled, or -1 when a frame cannot be handled (the connection then closes). NW_S_OK.
    virtual tzResult Parse(const std::uint8_t* data, std::uint32_t length, std::int32_t* consumed) = 0;
};

// One TCP connection with its layers (class id CLSID_cpCQoSContext, held as this interface). Every
// operation answers PLF_S_OK unless its line says otherwise.
class tzIQoSContext : public tzIUnknown {
public:
    // Attaches the connection to the socket manager with a new TCP socket, or with `accepted` (a connected
    // socket from an accept, which then belongs to the connection), and chooses the bandwidth action of
    // `kind`. PLF_E_FAIL, and nothing changes, unless the connection is new, or when the socket manager
    // is missing or refuses it (no free slot, no socket).
    virtual tzResult Create(std::uint32_t kind, std::uint32_t flags, plfSocket* accepted) = 0;
    // A bandwidth limit of the action (QOS_DIRECTION_*, bytes per second); PLF_E_FAIL without an action.
    virtual tzResult SetLimit(std::uint32_t direction, const std::uint32_t* bytesPerSecond) = 0;
    // Replaces the bandwidth action unless it has that kind already; PLF_E_FAIL (and no action) for a
    // kind outside 1 to 7.
    virtual tzResult SetKind(std::uint32_t kind) = 0;
    virtual tzResult SetFlags(std::uint32_t flags) = 0;
    virtual tzResult AddFlags(std::uint32_t flags) = 0;
    virtual tzResult RemoveFlags(std::uint32_t flags) = 0;
    // QOSOPT_*; PLF_E_FAIL for any other id or a null value.
    virtual tzResult SetOption(std::uint32_t id, const std::uint32_t* values) = 0;
    virtual tzResult GetState(std::uint32_t* state) = 0;
    // Stores the peer, logs the attempt and connects. PLF_E_FAIL unless the connection is created and not
    // yet connecting. A connect that fails at once ends in QOSCTX_STATE_FAILED and raises QOSCTX_ERROR.
    virtual tzResult Connect(const cpAddress& peer) = 0;
    // Connect without the log line.
    virtual tzResult ConnectSilent(const cpAddress& peer) = 0;
    // Bytes from `layer`: the bottom layer's go to the socket, any other layer's to the Send of the layer
    // directly below it; an unknown layer's are dropped.
    virtual tzResult LayerSend(nwIQoSNetStack* layer, const nwPacket* packet) = 0;
    // Makes a protocol layer of the class and puts it on top, or at the bottom when `atBottom` is not 0.
    // PLF_E_FAIL for a class id that makes no protocol layer.
    virtual tzResult PushLayer(std::uint32_t classId, std::uint32_t atBottom) = 0;
    // The public interface of the first layer from the top with the class id (no reference added);
    // PLF_E_FAIL when none has it.
    virtual tzResult FindLayer(std::uint32_t classId, tzIUnknown** layer) = 0;
    // Has the socket report waiting data and writability again; PLF_E_FAIL without a socket.
    virtual tzResult RearmSelect() = 0;
    // Registers a frame handler with the connection's own stream dispatcher, made on first use; without
    // layers the connection parses its input with it.
    virtual tzResult RegisterHandler(std::uint16_t group, std::uint32_t msgId, nwFrameHandler handler,
                                     void* context) = 0;
    virtual tzResult SetPeerAddress(const cpAddress& peer) = 0;
    // A pointer to the connection's own peer field.
    virtual tzResult GetPeerAddress(const cpAddress** peer) = 0;
    // The address and port of the connection's own end, as its socket is bound; PLF_E_FAIL without a socket,
    // for a null out pointer or when the system cannot tell.
    virtual tzResult GetLocalAddress(cpAddress* local) = 0;
    // Closes at once: unsent bytes are dropped, every layer gets OnShutdown.
    virtual tzResult Close() = 0;
    // Posts QOSCTX_ERROR, which closes the connection once it is processed; nothing without a socket.
    virtual tzResult RaiseError() = 0;
    // The top layer's public interface (no reference added), or null without layers.
    virtual tzIUnknown* GetTopLayer() = 0;
    // The layer directly above `layer` gets OnConnected (a layer that finished a handshake of its own).
    virtual tzResult NotifyLayers(nwIQoSNetStack* layer) = 0;
    // The layer directly above `layer` gets OnReceive with the bytes; its answer, or 0 when `layer` is the
    // top layer or unknown.
    virtual std::int32_t ReceiveFromLayer(nwIQoSNetStack* layer, const std::uint8_t* data,
                                          std::uint32_t length) = 0;
    // The send buffer being sent now (either out pointer may be null); null and 0 when there is none.
    virtual tzResult GetSendBuffer(const std::uint8_t** data, std::uint32_t* length) = 0;
    // Queues a copy of the bytes on the socket; dropped once the connection failed or is closing.
    virtual tzResult SendRaw(const void* data, std::uint32_t length) = 0;
    // Bytes per second since the meter started, which then starts again; PLF_E_FAIL unless
    // QOSCTX_MEASURE_RECEIVE (QOSCTX_MEASURE_SEND) is set.
    virtual tzResult GetReceiveRate(std::uint32_t* bytesPerSecond) = 0;
    virtual tzResult GetSendRate(std::uint32_t* bytesPerSecond) = 0;
    // Bytes waiting in the send queue, the buffer being sent not counted.
    virtual tzResult GetQueuedBytes(std::uint32_t* bytes) = 0;
    // The connection's own host-name field; PLF_E_FAIL for a null out pointer.
    virtual tzResult GetHostName(const char** hostName) = 0;
    // Copies the host name the connection reached its peer by; PLF_E_FAIL, and nothing changes, for null
    // or a name longer than 255 bytes.
    virtual tzResult SetHostName(const char* hostName) = 0;
    // Marks the peer good (failed) in the address cache under the host name and the peer's port;
    // PLF_E_FAIL when the host name is empty or the peer's address or port is 0.
    virtual tzResult MarkAddressGood() = 0;
    virtual tzResult MarkAddressFailed() = 0;
};
