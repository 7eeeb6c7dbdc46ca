/*
 * Keeps one connection's protocol layers in a vector whose front is the top layer and whose back
 * is the bottom. Push creates a layer by class id and places it at either end. The neighbour calls
 * (SendBelow, ConnectedAbove, ReceiveAbove) find the calling layer by its nwIQoSNetStack pointer
 * and step one place down or up. Every lookup goes through At, which returns a copy of the entry,
 * so the caller holds the layer even if the vector changes during the call.
 */
#include "hivemesh/transport/platform/cp_qos_layer_stack.h"

#include "hivemesh/transport/kernel/tz_class_ids.h"

#include <algorithm>

tzResult cpQoSLayerStack::Push(std::uint32_t classId, bool atBottom, tzIQoSContext* owner) {
    Layer layer{tzSmartPtr(), nullptr, classId};
    void* stack = nullptr;
    // Only a protocol layer answers for IID_nwIQoSNetStack; any other object is refused (and released).
    if (!layer.holder.CreateInstance(classId) ||
        tzFailed(layer.holder->QueryInterface(IID_nwIQoSNetStack, &stack)) || stack == nullptr) {
        return PLF_E_FAIL;
    }
    layer.stack = static_cast<nwIQoSNetStack*>(stack);
    // The lower context is set before the layer goes into the vector, so no neighbour call can
    // reach the layer without one.
    layer.stack->SetLowerContext(owner);
    // Front is the top and back the bottom: with A, B and C pushed on top in that order, the
    // vector reads C, B, A.
    m_layers.insert(atBottom ? m_layers.end() : m_layers.begin(), std::move(layer));
    return PLF_S_OK;
}

tzIUnknown* cpQoSLayerStack::Top() const {
    return m_layers.empty() ? nullptr : m_layers.front().holder.Get();
}

tzIUnknown* cpQoSLayerStack::Find(std::uint32_t classId) const {
    const auto found = std::find_if(m_layers.begin(), m_layers.end(),
                                    [classId](const Layer& layer) { return layer.classId == classId; });
    return found == m_layers.end() ? nullptr : found->holder.Get();
}

std::optional<cpQoSLayerStack::Layer> cpQoSLayerStack::TopLayer() const {
    return At(0);
}

std::optional<cpQoSLayerStack::Layer> cpQoSLayerStack::BottomLayer() const {
    // The size is made signed before subtracting, so an empty stack asks At for -1 and gets
    // nothing rather than a wrapped index.
    return At(static_cast<std::ptrdiff_t>(m_layers.size()) - 1);
}

bool cpQoSLayerStack::IsBottom(const nwIQoSNetStack* layer) const {
    return !m_layers.empty() && m_layers.back().stack == layer;
}

void cpQoSLayerStack::SendBelow(const nwIQoSNetStack* layer, const nwPacket* packet) const {
    // With the vector A, B, C, SendBelow(B) finds index 1 and sends to C at index 2. SendBelow(C)
    // asks for index 3, which At turns into nothing.
    if (const std::optional<Layer> below = Next(layer, 1)) {
        below->stack->Send(packet);
    }
}

void cpQoSLayerStack::ConnectedAbove(const nwIQoSNetStack* layer) const {
    if (const std::optional<Layer> above = Next(layer, -1)) {
        above->stack->OnConnected();
    }
}

std::int32_t cpQoSLayerStack::ReceiveAbove(const nwIQoSNetStack* layer, const std::uint8_t* data,
                                           std::uint32_t length) const {
    const std::optional<Layer> above = Next(layer, -1);
    return above ? above->stack->OnReceive(data, length) : 0;
}

std::optional<cpQoSLayerStack::Layer> cpQoSLayerStack::Next(const nwIQoSNetStack* layer,
                                                            std::ptrdiff_t offset) const {
    const std::ptrdiff_t index = IndexOf(layer);
    return index < 0 ? std::nullopt : At(index + offset);
}

std::ptrdiff_t cpQoSLayerStack::IndexOf(const nwIQoSNetStack* layer) const {
    const auto found = std::find_if(m_layers.begin(), m_layers.end(),
                                    [layer](const Layer& entry) { return entry.stack == layer; });
    return found == m_layers.end() ? -1 : found - m_layers.begin();
}

std::optional<cpQoSLayerStack::Layer> cpQoSLayerStack::At(std::ptrdiff_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_layers.size()) {
        return std::nullopt;
    }
    return m_layers[static_cast<std::size_t>(index)];
}
