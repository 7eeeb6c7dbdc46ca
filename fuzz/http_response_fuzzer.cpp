// A server's answer through the HTTP client layer's receive path: the head (bounded), then a plain or a
// chunked body handed to the listener.
//
// The first input byte picks how the rest is cut into reads (1 to 32 bytes each), the second how many bytes
// the listener takes of each offer (0: all). The reads reach the layer as a connection delivers them: every
// unconsumed byte again with the next read; a negative answer closes the connection, after which nothing
// more is delivered. The layer must never consume more than it was offered, tell of the head once and
// before any body byte, and hand over the same body, and end alike, as when the whole answer arrives in
// one read to a listener that takes everything.

#include "fuzz/require.h"
#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/kernel/tz_smart_ptr.h"
#include "hivemesh/transport/net/nw_http_client_ex_layer.h"
#include "hivemesh/transport/net/nw_net_classes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

namespace {

using fuzz_support::Require;

class BodyListener : public nwIHttpClientExEventListener {
public:
    explicit BodyListener(std::uint32_t takeAtMost) : m_takeAtMost(takeAtMost) {}

    void OnHttpClientExConnected(std::uint32_t) override {}
    void OnHttpClientExResponse(std::uint32_t) override { ++responses; }
    std::int32_t OnHttpClientExReceiveData(std::uint32_t, const std::uint8_t* data,
                                           std::uint32_t length) override {
        Require(responses == 1, "body bytes come after the head");
        const std::uint32_t taken = std::min(length, m_takeAtMost);
        body.append(reinterpret_cast<const char*>(data), taken);
        return static_cast<std::int32_t>(taken);
    }
    void OnHttpClientExReceiveComplete(std::uint32_t) override {
        Require(responses == 1, "a body completes after the head");
    }
    void OnHttpClientExSendComplete(std::uint32_t) override {}
    void OnHttpClientExClosed(std::uint32_t) override {}
    void OnHttpClientExConnectTimeout(std::uint32_t) override {}
    void OnHttpClientExReceiveTimeout(std::uint32_t) override {}
    void OnHttpClientExHostUnreach(std::uint32_t) override {}

    int responses = 0;
    std::string body;

private:
    std::uint32_t m_takeAtMost;
};

struct Received {
    int responses = 0;
    std::string body;
    bool refused = false; // the layer answered negatively: the connection closes

    bool operator==(const Received&) const = default;
};

Received Receive(const std::uint8_t* data, std::size_t size, std::size_t piece, std::uint32_t takeAtMost) {
    tzSmartPtr layer;
    void* stack = nullptr;
    if (!layer.CreateInstance(CLSID_nwCHttpClientExLayer) ||
        tzFailed(layer->QueryInterface(IID_nwIQoSNetStack, &stack))) {
        std::abort();
    }
    BodyListener listener(takeAtMost);
    layer.As<tzIHttpClientExLayer>()->SetListener(&listener, 1);
    auto* receiver = static_cast<nwIQoSNetStack*>(stack);

    Received out;
    std::string pending;
    for (std::size_t offset = 0; offset < size && !out.refused; offset += piece) {
        pending.append(reinterpret_cast<const char*>(data) + offset, std::min(piece, size - offset));
        // A heap block of exactly the bytes offered, so that a read past them shows.
        const auto offer = std::make_unique<std::uint8_t[]>(pending.size());
        std::copy(pending.begin(), pending.end(), offer.get());
        const std::int32_t consumed =
            receiver->OnReceive(offer.get(), static_cast<std::uint32_t>(pending.size()));
        Require(consumed < 0 || static_cast<std::size_t>(consumed) <= pending.size(),
                "never more consumed than offered");
        out.refused = consumed < 0;
        if (!out.refused) {
            pending.erase(0, static_cast<std::size_t>(consumed));
        }
    }
    layer.As<tzIHttpClientExLayer>()->SetListener(nullptr, 0);
    Require(listener.responses <= 1, "the head is told of once");
    out.responses = listener.responses;
    out.body = std::move(listener.body);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool registered = nw_RegisterNetClasses();
    if (!registered || size < 2) {
        return 0;
    }
    const std::size_t piece = 1 + data[0] % 32;
    const std::uint32_t takeAtMost = data[1] == 0 ? std::numeric_limits<std::uint32_t>::max() : data[1];
    const std::uint8_t* answer = data + 2;
    const std::size_t answerSize = size - 2;

    const Received whole =
        Receive(answer, answerSize, answerSize + 1, std::numeric_limits<std::uint32_t>::max());
    const Received cut = Receive(answer, answerSize, piece, takeAtMost);
    Require(cut == whole, "reads cut anywhere and partial takes give the same answer");
    return 0;
}
