// Bytes from the reporting agent through the agent client layer's receive path.
//
// The first input byte picks how the rest is cut into reads (1 to 64 bytes each). The reads reach the
// layer as a connection delivers them: every unconsumed byte again with the next read; a negative answer
// closes the connection, after which nothing more is delivered. The layer must never consume more than it
// was offered, and must tell its listener of every answer it took whole.

#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/kernel/tz_smart_ptr.h"
#include "hivemesh/transport/net/nw_agent_layer.h"
#include "hivemesh/transport/net/nw_net_classes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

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
    static const bool registered = nw_RegisterNetClasses();
    if (!registered || size == 0) {
        return 0;
    }
    tzSmartPtr layer;
    void* stack = nullptr;
    if (!layer.CreateInstance(CLSID_nwCAgentLayer) ||
        tzFailed(layer->QueryInterface(IID_nwIQoSNetStack, &stack))) {
        std::abort();
    }
    CountingListener listener;
    layer.As<tzIAgentLayer>()->SetListener(&listener, nullptr);
    nwIQoSNetStack* receiver = static_cast<nwIQoSNetStack*>(stack);

    const std::size_t chunk = 1 + data[0] % 64;
    std::vector<std::uint8_t> pending;
    for (std::size_t offset = 1; offset < size; offset += chunk) {
        const std::size_t take = std::min(chunk, size - offset);
        pending.insert(pending.end(), data + offset, data + offset + take);
        // A heap block of exactly the bytes offered, so that a read past them shows.
        const std::unique_ptr<std::uint8_t[]> offer(new std::uint8_t[pending.size()]);
        std::copy(pending.begin(), pending.end(), offer.get());
        const std::int32_t consumed =
            receiver->OnReceive(offer.get(), static_cast<std::uint32_t>(pending.size()));
        if (consumed < 0) {
            receiver->OnShutdown(); // the connection closes
            break;
        }
        if (static_cast<std::size_t>(consumed) > pending.size()) {
            std::abort();
        }
        pending.erase(pending.begin(), pending.begin() + consumed);
    }
    // After the close nothing is parsed any more.
    const int responses = listener.responses;
    if (listener.closes > 0 && receiver->OnReceive(data, static_cast<std::uint32_t>(size)) != 0) {
        std::abort();
    }
    if (listener.responses != responses) {
        std::abort();
    }
    layer.As<tzIAgentLayer>()->SetListener(nullptr, nullptr);
    return 0;
}
