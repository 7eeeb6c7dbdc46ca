#pragma once

#include "hivemesh/transport/kernel/tz_smart_ptr.h"
#include "hivemesh/transport/platform/tz_qos_context.h"

#include <cstdint>
#include <optional>
#include <vector>

// The protocol layers of one connection, top layer first: each held by its public interface, reached as
// the nwIQoSNetStack the connection calls, and known by its class id. Every layer handed out is a held
// copy, so that a layer may push layers or drop the connection while it is being called.
class cpQoSLayerStack {
public:
    struct Layer {
        tzSmartPtr holder;     // the layer's public interface
        nwIQoSNetStack* stack; // the same layer as the connection calls it (no reference of its own)
        std::uint32_t classId;
    };

    // Makes a layer of the class, gives it `owner` as its lower context and puts it on top, or at the
    // bottom. PLF_E_FAIL for a class id that makes no protocol layer (the object made is released).
    tzResult Push(std::uint32_t classId, bool atBottom, tzIQoSContext* owner);

    bool Empty() const { return m_layers.empty(); }
    // The public interface of the top layer, or of the first layer from the top with the class id; null
    // when there is none. No reference is added.
    tzIUnknown* Top() const;
    tzIUnknown* Find(std::uint32_t classId) const;
    std::optional<Layer> TopLayer() const;
    std::optional<Layer> BottomLayer() const;

    bool IsBottom(const nwIQoSNetStack* layer) const;
    // The layer directly below `layer` gets the bytes (Send); nothing for the bottom layer or an unknown one.
    void SendBelow(const nwIQoSNetStack* layer, const nwPacket* packet) const;
    // The layer directly above `layer` gets OnConnected (OnReceive, whose answer is returned); nothing
    // (0) for the top layer or an unknown one.
    void ConnectedAbove(const nwIQoSNetStack* layer) const;
    std::int32_t ReceiveAbove(const nwIQoSNetStack* layer, const std::uint8_t* data,
                              std::uint32_t length) const;

    // Every layer, held, from the bottom up.
    std::vector<Layer> BottomUp() const { return std::vector<Layer>(m_layers.rbegin(), m_layers.rend()); }

    // Calls `notify` (nwIQoSNetStack&) -> bool on the layers from the bottom up until one answers false.
    template <class Notify> void NotifyBottomUp(Notify notify) const {
        for (const Layer& layer : BottomUp()) {
            if (!notify(*layer.stack)) {
                return;
            }
        }
    }

private:
    // The index of the layer, or -1.
    std::ptrdiff_t IndexOf(const nwIQoSNetStack* layer) const;
    // The layer `offset` places from `layer` (+1 below, -1 above), held; nothing past either end.
    std::optional<Layer> Next(const nwIQoSNetStack* layer, std::ptrdiff_t offset) const;
    std::optional<Layer> At(std::ptrdiff_t index) const;

    std::vector<Layer> m_layers;
};
