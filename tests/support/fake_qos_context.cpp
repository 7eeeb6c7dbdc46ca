/*
 * Stands in for a connection so that protocol layers can be tested without a socket. The test
 * plays the socket through Connected, HostUnreachable, Event, Arrive and Close, each handed to the
 * layer stack layers_ from the bottom up. The layers call back through the tzIQoSContext methods,
 * and what they send or set lands in the public fields for the test to check.
 */
#include "tests/support/fake_qos_context.h"

#include "hivemesh/transport/kernel/tz_class_factory.h"
#include "hivemesh/transport/kernel/tz_class_ids.h"

namespace test_support {

tzSmartPtr FakeQoSContext::Make() {
    return tzSmartPtr(new FakeQoSContext());
}

void FakeQoSContext::Connected() {
    layers_.NotifyBottomUp([](nwIQoSNetStack& layer) { return layer.OnConnected(); });
}

void FakeQoSContext::HostUnreachable() {
    layers_.NotifyBottomUp([](nwIQoSNetStack& layer) { return layer.OnHostUnreach(); });
}

bool FakeQoSContext::RegisterAsConnectionClass() {
    // The factory keeps a tzSmartPtr to each fake it makes in MadeByFactory, so a test can reach
    // connections that the code under test created for itself.
    return tzRegisterClass(CLSID_cpCQoSContext, []() -> tzIUnknown* {
        auto* made = new FakeQoSContext();
        MadeByFactory().emplace_back(static_cast<tzIQoSContext*>(made));
        return static_cast<tzIQoSContext*>(made);
    });
}

std::vector<tzSmartPtr>& FakeQoSContext::MadeByFactory() {
    static std::vector<tzSmartPtr> made;
    return made;
}

void FakeQoSContext::Event(std::uint32_t code) {
    layers_.NotifyBottomUp([code](nwIQoSNetStack& layer) { return layer.OnEvent(code, 0); });
}

std::int32_t FakeQoSContext::Arrive(std::string_view bytes) {
    const std::optional<cpQoSLayerStack::Layer> bottom = layers_.BottomLayer();
    // With no layer pushed, or after Close, nothing is offered and the bytes are dropped.
    if (closed || !bottom) {
        return 0;
    }
    // Leftover bytes come first. With "ab" left over and "cd" arriving, the layer is offered
    // "abcd", and consuming 3 leaves "d" for the next call.
    unconsumed.append(bytes);
    const tzSmartPtr self(this);
    const std::int32_t consumed =
        bottom->stack->OnReceive(reinterpret_cast<const std::uint8_t*>(unconsumed.data()),
                                 static_cast<std::uint32_t>(unconsumed.size()));
    // An answer below 0, or above the bytes offered (5 of 4, say), closes the connection and is
    // passed back unchanged.
    if (consumed < 0 || static_cast<std::size_t>(consumed) > unconsumed.size()) {
        Close();
        return consumed;
    }
    unconsumed.erase(0, static_cast<std::size_t>(consumed));
    return consumed;
}

tzResult FakeQoSContext::GetState(std::uint32_t* state) {
    *state = closed ? QOSCTX_STATE_CLOSED : QOSCTX_STATE_CONNECTED;
    return PLF_S_OK;
}

tzResult FakeQoSContext::Connect(const cpAddress& peer) {
    connects.push_back(peer);
    return PLF_S_OK;
}

tzResult FakeQoSContext::PushLayer(std::uint32_t classId, std::uint32_t atBottom) {
    return layers_.Push(classId, atBottom != 0, this);
}

tzResult FakeQoSContext::FindLayer(std::uint32_t classId, tzIUnknown** layer) {
    *layer = layers_.Find(classId);
    return *layer != nullptr ? PLF_S_OK : PLF_E_FAIL;
}

tzIUnknown* FakeQoSContext::GetTopLayer() {
    return layers_.Top();
}

tzResult FakeQoSContext::LayerSend(nwIQoSNetStack* layer, const nwPacket* packet) {
    // Only the bottom layer's packets reach the socket side in sent; any other layer's packets go
    // to the layer under it.
    if (layers_.IsBottom(layer)) {
        SendRaw(packet->data, packet->length);
    } else {
        layers_.SendBelow(layer, packet);
    }
    return PLF_S_OK;
}

tzResult FakeQoSContext::NotifyLayers(nwIQoSNetStack* layer) {
    layers_.ConnectedAbove(layer);
    return PLF_S_OK;
}

std::int32_t FakeQoSContext::ReceiveFromLayer(nwIQoSNetStack* layer, const std::uint8_t* data,
                                              std::uint32_t length) {
    return layers_.ReceiveAbove(layer, data, length);
}

tzResult FakeQoSContext::SendRaw(const void* data, std::uint32_t length) {
    // After Close the bytes are dropped, so sent holds only what went out while the connection was
    // open.
    if (!closed) {
        sent.append(static_cast<const char*>(data), length);
    }
    return PLF_S_OK;
}

tzResult FakeQoSContext::GetReceiveRate(std::uint32_t* value) {
    *value = rate;
    return PLF_S_OK;
}

tzResult FakeQoSContext::GetSendRate(std::uint32_t* value) {
    *value = rate;
    return PLF_S_OK;
}

tzResult FakeQoSContext::Close() {
    // Every call is counted, but only the first marks the connection closed and tells each layer,
    // bottom first, to shut down.
    ++closeCount;
    if (!closed) {
        closed = true;
        const tzSmartPtr self(this);
        for (const cpQoSLayerStack::Layer& layer : layers_.BottomUp()) {
            layer.stack->OnShutdown();
        }
    }
    return PLF_S_OK;
}

} // namespace test_support
