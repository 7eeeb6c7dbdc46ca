// Bytes from the local download engine through the local-engine client layer's receive path.
//
// The input reaches the layer as a connection delivers it (fuzz/layer_reads.h), in heap blocks of exactly
// the bytes offered. The layer must never consume more than it was offered, must hand its
// listener only records whose texts end inside what was offered and whose entry arrays hold the count
// given, and must tell nothing after the close.

#include "fuzz/layer_reads.h"
#include "fuzz/require.h"
#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/net/nw_cdn_local_client_layer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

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
    if (size == 0) {
        return 0;
    }
    tzSmartPtr layer;
    nwIQoSNetStack& receiver = fuzz_support::CreateLayer(CLSID_nwCCDNLocalClientLayer, layer);
    ReadingListener listener;
    layer.As<tzICDNLocalClientLayer>()->SetListener(&listener, nullptr);

    fuzz_support::DeliverAsConnection(receiver, data, size);
    // After the close nothing is parsed any more.
    const int told = listener.told;
    if (listener.closes > 0) {
        Require(receiver.OnReceive(data, static_cast<std::uint32_t>(size)) <= 0,
                "nothing consumed after the close");
        Require(listener.told == told, "nothing told after the close");
    }
    layer.As<tzICDNLocalClientLayer>()->SetListener(nullptr, nullptr);
    return 0;
}
