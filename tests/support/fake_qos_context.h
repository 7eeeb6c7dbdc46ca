#pragma once

#include "hivemesh/transport/kernel/tz_object.h"
#include "hivemesh/transport/kernel/tz_smart_ptr.h"
#include "hivemesh/transport/platform/cp_qos_layer_stack.h"
#include "hivemesh/transport/platform/tz_qos_context.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// A connection without a socket for tests of protocol layers: it pushes real layers by class id, records
// what they send and ask for, and lets the test play the socket's side (connect, bytes arriving, events,
// close) with the delivery rules of a real connection: the bottom layer is offered every byte it has not
// consumed, a negative or impossible answer closes, walks go bottom-up and end at the first false.
// Single-threaded: the test thread is the library thread.
class FakeQoSContext : public tzCObject<tzIQoSContext> {
public:
    // A held connection, ready for PushLayer.
    static tzSmartPtr Make();
    static FakeQoSContext* From(const tzSmartPtr& holder) {
        return static_cast<FakeQoSContext*>(holder.Get());
    }

    // ---- The socket's side, played by the test ----

    // The bottom layer is told first; the walk ends at the first false.
    void Connected();
    void HostUnreachable();
    void Event(std::uint32_t code);
    // Bytes arrive: the bottom layer gets them behind what it left last time. Answers what it consumed.
    std::int32_t Arrive(std::string_view bytes);

    // Binds the connection's class id to this fake (for a test program whose transport classes are not
    // registered), so that code which makes its own connections gets fakes; each one made that way is kept
    // in MadeByFactory() until the test clears it.
    static bool RegisterAsConnectionClass();
    static std::vector<tzSmartPtr>& MadeByFactory();

    std::size_t LayerCount() const { return layers_.BottomUp().size(); }

    // ---- What the layers did ----

    std::string sent;   // bytes the bottom layer sent to the socket
    int closeCount = 0; // Close calls (the first shuts the layers down)
    bool closed = false;
    std::uint32_t flags = 0;         // as set through SetFlags / AddFlags / RemoveFlags
    std::vector<cpAddress> connects; // Connect calls
    std::uint32_t rate = 0;          // what GetReceiveRate and GetSendRate answer
    std::string unconsumed;          // bytes the bottom layer has not consumed
    cpAddress peer;                  // as set through SetPeerAddress
    std::string hostName;            // as set through SetHostName

    // ---- tzIQoSContext ----

    tzResult Create(std::uint32_t, std::uint32_t, plfSocket*) override { return PLF_S_OK; }
    tzResult SetLimit(std::uint32_t, const std::uint32_t*) override { return PLF_S_OK; }
    tzResult SetKind(std::uint32_t) override { return PLF_S_OK; }
    tzResult SetFlags(std::uint32_t value) override { return flags = value, PLF_S_OK; }
    tzResult AddFlags(std::uint32_t value) override { return flags |= value, PLF_S_OK; }
    tzResult RemoveFlags(std::uint32_t value) override { return flags &= ~value, PLF_S_OK; }
    tzResult SetOption(std::uint32_t, const std::uint32_t*) override { return PLF_S_OK; }
    tzResult GetState(std::uint32_t* state) override;
    tzResult Connect(const cpAddress& peer) override;
    tzResult ConnectSilent(const cpAddress& peer) override { return Connect(peer); }
    tzResult LayerSend(nwIQoSNetStack* layer, const nwPacket* packet) override;
    tzResult PushLayer(std::uint32_t classId, std::uint32_t atBottom) override;
    tzResult FindLayer(std::uint32_t classId, tzIUnknown** layer) override;
    tzResult RearmSelect() override { return PLF_S_OK; }
    tzResult RegisterHandler(std::uint16_t, std::uint32_t, nwFrameHandler, void*) override {
        return PLF_E_FAIL;
    }
    tzResult SetPeerAddress(const cpAddress& address) override { return peer = address, PLF_S_OK; }
    tzResult GetPeerAddress(const cpAddress** address) override { return *address = &peer, PLF_S_OK; }
    tzResult GetLocalAddress(cpAddress*) override { return PLF_E_FAIL; }
    tzResult Close() override;
    tzResult RaiseError() override { return Close(); }
    tzIUnknown* GetTopLayer() override;
    tzResult NotifyLayers(nwIQoSNetStack* layer) override;
    std::int32_t ReceiveFromLayer(nwIQoSNetStack* layer, const std::uint8_t* data,
                                  std::uint32_t length) override;
    tzResult GetSendBuffer(const std::uint8_t**, std::uint32_t*) override { return PLF_S_OK; }
    tzResult SendRaw(const void* data, std::uint32_t length) override;
    tzResult GetReceiveRate(std::uint32_t* value) override;
    tzResult GetSendRate(std::uint32_t* value) override;
    tzResult GetQueuedBytes(std::uint32_t*) override { return PLF_S_OK; }
    tzResult GetHostName(const char** name) override { return *name = hostName.c_str(), PLF_S_OK; }
    tzResult SetHostName(const char* name) override { return hostName = name, PLF_S_OK; }
    tzResult MarkAddressGood() override { return PLF_S_OK; }
    tzResult MarkAddressFailed() override { return PLF_S_OK; }

private:
    cpQoSLayerStack layers_;
};

} // namespace test_support
