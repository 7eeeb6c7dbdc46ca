// Bytes from the reporting agent through the agent client layer's receive path.
//
// The input reaches the layer as a connection delivers it (fuzz/layer_reads.h). The layer must never
// consume more than it was offered, and must tell its listener of every answer it took whole.

#include "fuzz/layer_reads.h"
#include "fuzz/require.h"
#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/net/nw_agent_layer.h"

#include <cstddef>
#include <cstdint>

namespace {

using fuzz_support::Require;

class CountingListener : public nwIAgentListener {
public:
    void OnAgentConnected(void*) override {}
    void OnAgentResponse(void*, std::uint8_t) override { ++responses; }
    void OnAgentClosed(void*) override { ++closes; }
    void OnAgentConnectTimeout(void*) override {}
    void OnAgentReceiveTimeout(void*) override {}

    int responses = 0;
    int closes = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    tzSmartPtr layer;
    nwIQoSNetStack& receiver = fuzz_support::CreateLayer(CLSID_nwCAgentLayer, layer);
    CountingListener listener;
    layer.As<tzIAgentLayer>()->SetListener(&listener, nullptr);

    fuzz_support::DeliverAsConnection(receiver, data, size);
    // After the close nothing is parsed any more.
    const int responses = listener.responses;
    if (listener.closes > 0) {
        Require(receiver.OnReceive(data, static_cast<std::uint32_t>(size)) == 0,
                "nothing consumed after the close");
        Require(listener.responses == responses, "nothing told after the close");
    }
    layer.As<tzIAgentLayer>()->SetListener(nullptr, nullptr);
    return 0;
}
