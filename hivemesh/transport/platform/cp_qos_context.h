#pragma once

#include "hivemesh/transport/kernel/tz_object.h"
#include "hivemesh/transport/kernel/tz_smart_ptr.h"
#include "hivemesh/transport/platform/cp_qos_buffers.h"
#include "hivemesh/transport/platform/cp_qos_context_action.h"
#include "hivemesh/transport/platform/cp_qos_context_events.h"
#include "hivemesh/transport/platform/cp_qos_layer_stack.h"
#include "hivemesh/transport/platform/cp_qos_rate_meter.h"
#include "hivemesh/transport/platform/tz_qos_context.h"

#include <cstdint>
#include <deque>
#include <memory>

// One TCP connection of the transport (class id CLSID_cpCQoSContext): a non-blocking socket in a slot of
// the socket manager (g_pQoS), the bandwidth action that reads and sends for it, a send queue, a receive
// buffer, a connect timer, an idle limit, rate meters and a stack of protocol layers.
//
// Socket notifications become calls on the layers, bottom layer first. Connect failures, the idle limit
// and errors become deferred events: each is queued and posted to the notify window, and processed by a
// later message, so that a layer may close or drop the connection from inside its own callback.
//
// Received bytes collect in the receive buffer (at most cpQoSReceiveBuffer::kMaxCapacity) until the bottom
// layer consumes them; it is offered every unconsumed byte again with the next read. A buffer that is full
// stops the reading; the per-second tick then offers it again, and once a delivery makes room the socket
// is asked to report the waiting data again, so a connection whose layer drains late goes on reading.
//
// Threads: the library thread calls every step of cpIQoSContextEvents with the library mutex held; any
// other caller holds the library mutex across its calls (Create takes it itself, because attaching makes
// the connection reachable from the library thread). The reference count is atomic. A connection keeps a
// reference to itself across its close, its socket and timer steps and its deferred events, so that a
// last release inside a layer's callback cannot free it mid-call.
class cpCQoSContext final : public tzCObject<tzIQoSContext, cpIQoSContextEvents> {
public:
    static constexpr std::uint32_t kDefaultConnectTimeoutSeconds = 5;
    static constexpr std::uint32_t kDefaultIdleLimitSeconds = 60;
    static constexpr std::size_t kHostNameSize = 256; // 255 characters and the NUL

    cpCQoSContext() = default;
    // Stops the connect timer and frees the layers, the buffers and the action. A connection is closed
    // before it is destroyed: the socket manager's slot holds a reference until the close.
    ~cpCQoSContext() override;

    // Forwarded to the top layer; TZ_E_NOINTERFACE without layers.
    tzResult QueryInterface(std::uint32_t interfaceId, void** out) override;

    // ---- tzIQoSContext ----

    tzResult Create(std::uint32_t kind, std::uint32_t flags, plfSocket* accepted) override;
    tzResult SetLimit(std::uint32_t direction, const std::uint32_t* bytesPerSecond) override;
    tzResult SetKind(std::uint32_t kind) override;
    tzResult SetFlags(std::uint32_t flags) override;
    tzResult AddFlags(std::uint32_t flags) override;
    tzResult RemoveFlags(std::uint32_t flags) override;
    tzResult SetOption(std::uint32_t id, const std::uint32_t* values) override;
    tzResult GetState(std::uint32_t* state) override;
    tzResult Connect(const cpAddress& peer) override;
    tzResult ConnectSilent(const cpAddress& peer) override;
    tzResult LayerSend(nwIQoSNetStack* layer, const nwPacket* packet) override;
    tzResult PushLayer(std::uint32_t classId, std::uint32_t atBottom) override;
    tzResult FindLayer(std::uint32_t classId, tzIUnknown** layer) override;
    tzResult RearmSelect() override;
    tzResult RegisterHandler(std::uint16_t group, std::uint32_t msgId, nwFrameHandler handler,
                             void* context) override;
    tzResult SetPeerAddress(const cpAddress& peer) override;
    tzResult GetPeerAddress(const cpAddress** peer) override;
    tzResult GetLocalAddress(cpAddress* local) override;
    tzResult Close() override;
    tzResult RaiseError() override;
    tzIUnknown* GetTopLayer() override;
    tzResult NotifyLayers(nwIQoSNetStack* layer) override;
    std::int32_t ReceiveFromLayer(nwIQoSNetStack* layer, const std::uint8_t* data,
                                  std::uint32_t length) override;
    tzResult GetSendBuffer(const std::uint8_t** data, std::uint32_t* length) override;
    tzResult SendRaw(const void* data, std::uint32_t length) override;
    tzResult GetReceiveRate(std::uint32_t* bytesPerSecond) override;
    tzResult GetSendRate(std::uint32_t* bytesPerSecond) override;
    tzResult GetQueuedBytes(std::uint32_t* bytes) override;
    tzResult GetHostName(const char** hostName) override;
    tzResult SetHostName(const char* hostName) override;
    tzResult MarkAddressGood() override;
    tzResult MarkAddressFailed() override;

    // ---- cpIQoSContextEvents (the socket manager, on the library thread) ----

    void OnReadable() override;
    void OnWritable() override;
    void OnConnect() override;
    void OnPeerClose() override;
    void OnConnectFailed() override;
    void OnHostUnreachable() override;
    void OnSecondTick() override;
    void OnDeferredEvent(plfSocket* record) override;

private:
    // A reference to this connection for the length of a step.
    tzSmartPtr Self();
    bool HasFlag(std::uint32_t flag) const { return (m_flags & flag) != 0; }

    // Connects to the stored peer; see Connect.
    tzResult InternalConnect();
    // Closes for good: the connect timer stops, the socket leaves the socket manager, every layer gets
    // OnShutdown. Nothing in the states new, closing and closed.
    void InternalClose();
    void StartConnectTimer();
    void StopConnectTimer();
    static void OnConnectTimer(void* context);

    // Appends the code to the deferred events and posts it; nothing without a socket.
    void PostEvent(std::uint32_t code);

    // Copies the bytes into the send queue and flushes; dropped once failed or closing.
    void QueueSend(const void* data, std::uint32_t length);
    // Makes the queue's first buffer the one being sent when none is; an empty queue first tells the
    // layers (QOSCTX_WRITABLE), so that they may queue more.
    void NextSendBuffer();
    // Sends from the send buffers while the socket takes them; false for a hard socket error. Bytes queued
    // before the connection is up wait for OnConnect.
    bool Flush();
    // NextSendBuffer, Flush, and QOSCTX_ERROR when the flush failed.
    void SendQueued();

    // Hands the receive buffer to the own dispatcher (without layers) or to the bottom layer, keeps what
    // was not consumed and closes on an impossible answer.
    void DeliverReceived();
    // Drops the first `count` received bytes.
    void ConsumeReceived(std::size_t count);
    bool ReceiveBufferFull() const { return m_receive.used >= cpQoSReceiveBuffer::kMaxCapacity; }

    std::uint32_t m_state = QOSCTX_STATE_NEW;
    std::uint32_t m_flags = 0;
    std::uint32_t m_connectTimeoutSeconds = kDefaultConnectTimeoutSeconds;
    std::uint32_t m_idleLimitSeconds = kDefaultIdleLimitSeconds;
    std::uint32_t m_idleSeconds = 0; // per-second ticks since the last read
    bool m_connected = false;        // set once the connection was established
    plfSocket* m_socket = nullptr;   // null before Create and after the close
    cpAddress m_peer;
    char m_hostName[kHostNameSize] = {};

    cpQoSSendBuffer m_send; // the buffer being sent now
    std::deque<cpQoSSendBuffer> m_sendQueue;
    cpQoSReceiveBuffer m_receive;
    std::unique_ptr<cpCQoSContextAction> m_action;
    cpQoSRateMeter m_receiveMeter;
    cpQoSRateMeter m_sendMeter;

    cpQoSLayerStack m_layers;
    tzSmartPtr m_connectTimer;          // only while connecting
    tzSmartPtr m_dispatcher;            // the own nwIStreamDispatcher, made by RegisterHandler
    std::deque<std::uint32_t> m_events; // deferred event codes, oldest first
};
