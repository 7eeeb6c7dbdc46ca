// Bytes from the local download engine through the local-engine client layer's receive path.
//
// The first input byte picks how the rest is cut into reads (1 to 64 bytes each). The reads reach the
// layer as a connection delivers them: every unconsumed byte again with the next read, in a heap block of
// exactly their size (so that a read past them shows); a negative answer closes the connection, after
// which nothing more is delivered. The layer must never consume more than it was offered, must hand its
// listener only records whose texts end inside what was offered and whose entry arrays hold the count
// given, and must tell nothing after the close.

#include "fuzz/require.h"
#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/kernel/tz_smart_ptr.h"
#include "hivemesh/transport/net/nw_cdn_local_client_layer.h"
#include "hivemesh/transport/net/nw_net_classes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using fuzz_support::Require;

// Reads every text and field it is handed, so that a pointer outside the offered bytes shows.
class ReadingListener : public nwICDNLocalClientEventListener {
public:
    void OnCDNLocalClientConnected(void*) override {}
    void OnCDNLocalClientJobStarted(const nwCDNJobStarted*, void*) override { ++told; }
    void OnCDNLocalClientJobFailed(const nwCDNJobFailed* failed, void*) override { Text(failed->reason); }
    void OnCDNLocalClientJobProgress(const nwCDNJobProgress* progress, void*) override {
        Require(progress->entryCount >= 0, "no negative entry count reaches the listener");
        Require((progress->entryCount == 0) == (progress->entries == nullptr),
                "entries exactly when counted");
        for (std::int32_t i = 0; i < progress->entryCount; ++i) {
            Text(progress->entries[i].text);
        }
        ++told;
    }
    void OnCDNLocalClientFileCompleted(const nwCDNFileCompleted* completed, void*) override {
        Require(strnlen(completed->localPath, sizeof completed->localPath) < sizeof completed->localPath,
                "a fixed path ends inside its field");
        Text(completed->url);
    }
    void OnCDNLocalClientFileCompletedEx(const nwCDNFileCompletedEx* completed, void*) override {
        Require(strnlen(completed->reportedPath, sizeof completed->reportedPath) <
                    sizeof completed->reportedPath,
                "a fixed path ends inside its field");
        Text(completed->url);
    }
    void OnCDNLocalClientJobCompleted(const nwCDNJobCompleted*, void*) override { ++told; }
    void OnCDNLocalClientJobError(const nwCDNJobError* error, void*) override { Text(error->message); }
    void OnCDNLocalClientNetworkLost(const nwCDNNetworkNotice*, void*) override { ++told; }
    void OnCDNLocalClientNetworkRestored(const nwCDNNetworkNotice*, void*) override { ++told; }
    void OnCDNLocalClientClosed(void*) override { ++closes; }
    void OnCDNLocalClientConnectTimeout(void*) override {}
    void OnCDNLocalClientResumeQuery(std::uint32_t) override { ++told; }
    void OnCDNLocalClientEngineStatus(std::uint32_t value, void*) override {
        Require(value <= 0xFFFF, "the status is a 16-bit value");
        ++told;
    }

    int told = 0;
    int closes = 0;
    std::size_t textBytes = 0;

private:
    void Text(const char* text) {
        textBytes += std::strlen(text);
        ++told;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool registered = nw_RegisterNetClasses();
    if (!registered || size == 0) {
        return 0;
    }
    tzSmartPtr layer;
    void* stack = nullptr;
    if (!layer.CreateInstance(CLSID_nwCCDNLocalClientLayer) ||
        tzFailed(layer->QueryInterface(IID_nwIQoSNetStack, &stack))) {
        std::abort();
    }
    ReadingListener listener;
    layer.As<tzICDNLocalClientLayer>()->SetListener(&listener, nullptr);
    auto* receiver = static_cast<nwIQoSNetStack*>(stack);

    const std::size_t chunk = 1 + data[0] % 64;
    std::vector<std::uint8_t> pending;
    for (std::size_t offset = 1; offset < size; offset += chunk) {
        const std::size_t take = std::min(chunk, size - offset);
        pending.insert(pending.end(), data + offset, data + offset + take);
        const std::unique_ptr<std::uint8_t[]> offer(new std::uint8_t[pending.size()]);
        std::copy(pending.begin(), pending.end(), offer.get());
        const std::int32_t consumed =
            receiver->OnReceive(offer.get(), static_cast<std::uint32_t>(pending.size()));
        if (consumed < 0) {
            receiver->OnShutdown(); // the connection closes
            break;
        }
        Require(static_cast<std::size_t>(consumed) <= pending.size(), "never more consumed than offered");
        pending.erase(pending.begin(), pending.begin() + consumed);
    }
    // After the close nothing is parsed any more.
    const int told = listener.told;
    if (listener.closes > 0) {
        Require(receiver->OnReceive(data, static_cast<std::uint32_t>(size)) <= 0,
                "nothing consumed after the close");
        Require(listener.told == told, "nothing told after the close");
    }
    layer.As<tzICDNLocalClientLayer>()->SetListener(nullptr, nullptr);
    return 0;
}
