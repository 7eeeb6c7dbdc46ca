#pragma once

#include "hivemesh/transport/net/nw_frame.h"
#include "hivemesh/transport/net/nw_stream_dispatcher.h"
#include "hivemesh/transport/platform/tz_qos_context.h"

#include <cstdint>

// The base of every protocol layer (local-engine client, agent client, TLS client, HTTP client). A layer
// sits on a connection (tzIQoSContext), which pushed it and calls it through nwIQoSNetStack; the base turns
// those calls into the layer's own operations, runs its stream dispatcher over received bytes, and hands
// the layer's outgoing bytes down. A concrete layer derives from this and from its public interface,
// counts its references with tzCObject, answers QueryInterface with QueryNetStack, and fills its
// dispatcher in RegisterHandlers, which its constructor calls once.
//
// Threads: the library thread with the library mutex held, or a caller that holds it. No lock of its own.
class nwCApplicationStack : public nwIQoSNetStack {
public:
    // ---- nwIQoSNetStack ----

    // Bytes from the layer above; the base drops them (a layer that carries the bytes of another
    // overrides it).
    void Send(const nwPacket* packet) override;
    bool OnHostUnreach() override { return true; }
    // Event QOSCTX_CONNECT_TIMEOUT goes to OnConnectTimeout, QOSCTX_WRITABLE to OnWritable,
    // QOSCTX_IDLE_TIMEOUT to OnIdleTimeout and QOSCTX_SCHEDULE to OnSchedule; any other answers true.
    bool OnEvent(std::uint32_t event, std::uint32_t reserved) override;
    // Runs the dispatcher over the bytes: the bytes of the whole frames handled, or -1. Nothing once shut
    // down.
    std::int32_t OnReceive(const std::uint8_t* data, std::uint32_t length) override;
    // Stops the dispatcher (a frame loop running in this call chain ends at the next frame), then OnClose.
    void OnShutdown() override;
    void SetLowerContext(tzIQoSContext* context) override { m_context = context; }

    // ---- Forwarders to the connection below; without one they do nothing (PLF_E_FAIL, 0) ----

    virtual tzResult GetReceiveRate(std::uint32_t* bytesPerSecond);
    virtual tzResult GetSendRate(std::uint32_t* bytesPerSecond);
    virtual void Close();
    virtual void SetFlags(std::uint32_t flags);
    virtual void AddFlags(std::uint32_t flags);
    virtual void RemoveFlags(std::uint32_t flags);
    virtual void Connect(const cpAddress* peer);
    // The layer directly above this one gets OnConnected.
    virtual void NotifyConnectedUp();
    // The layer directly above this one gets OnReceive with the bytes; its answer.
    virtual std::int32_t PassUp(const std::uint8_t* data, std::uint32_t length);
    // The layer below gets the bytes (Send), or the socket when this is the bottom layer.
    virtual void SendDown(const nwPacket* packet);

    // ---- The layer's own notifications ----

    // The connection has closed.
    virtual void OnClose() = 0;
    virtual bool OnConnectTimeout() { return true; }
    virtual bool OnWritable() { return true; }
    virtual bool OnIdleTimeout() { return true; }
    virtual bool OnSchedule() { return true; }

    // ---- Senders ----

    // Writes the frame's header (the group, the message id, the padded length) and sends the whole padded
    // frame; the connection copies it before this returns. NW_S_OK; NW_E_FAIL for a frame too large to be
    // made.
    tzResult SendFrame(std::uint16_t msgId, nwFrame& frame, std::uint16_t group);
    // Hands bytes to SendDown.
    void SendBytes(const std::uint8_t* data, std::uint32_t length);
    // Connects when an address is given: true; false for none.
    bool ConnectTo(const cpAddress* peer);

protected:
    nwCApplicationStack() = default;
    ~nwCApplicationStack() override = default;
    nwCApplicationStack(const nwCApplicationStack&) = delete;
    nwCApplicationStack& operator=(const nwCApplicationStack&) = delete;

    // For a concrete layer's QueryInterface: IID_nwIQoSNetStack writes this layer, adds no reference and
    // answers NW_S_OK; any other id answers NW_E_FAIL and leaves *out alone.
    tzResult QueryNetStack(std::uint32_t interfaceId, void** out);

    // Fills the dispatcher; the concrete layer's constructor calls it once.
    virtual void RegisterHandlers() = 0;

    tzIQoSContext* Context() const { return m_context; }
    nwCStreamDispatcher& Dispatcher() { return m_dispatcher; }

private:
    tzIQoSContext* m_context = nullptr; // the connection below; no reference of its own
    nwCStreamDispatcher m_dispatcher;   // held by value: its own count is not used
};
