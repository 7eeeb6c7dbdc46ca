/*
 * Helpers for the layer fuzz targets: CreateLayer makes a layer and returns its receive side,
 * which DeliverAsConnection then feeds with the input cut into reads. The returned reference is
 * obtained from the instance held in `layer`.
 */
#include "fuzz/layer_reads.h"

#include "fuzz/require.h"
#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/net/nw_net_classes.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace fuzz_support {

nwIQoSNetStack& CreateLayer(std::uint32_t classId, tzSmartPtr& layer) {
    // Registration runs once per process, on the first call; if it fails, every later call aborts
    // through Require.
    static const bool registered = nw_RegisterNetClasses();
    void* stack = nullptr;
    Require(registered && layer.CreateInstance(classId) &&
                !tzFailed(layer->QueryInterface(IID_nwIQoSNetStack, &stack)),
            "the layer is made and receives");
    return *static_cast<nwIQoSNetStack*>(stack);
}

bool DeliverAsConnection(nwIQoSNetStack& layer, const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return false;
    }
    // The read size comes from the first byte: 0 gives 1, 63 gives 64, and 64 wraps to 1 again.
    const std::size_t chunk = 1 + data[0] % 64;
    std::vector<std::uint8_t> pending;
    // The loop starts at 1 because byte 0 only picks the read size; with 10 input bytes and chunk
    // 4, the reads are 4, 4 and 1 bytes.
    for (std::size_t offset = 1; offset < size; offset += chunk) {
        const std::size_t take = std::min(chunk, size - offset);
        pending.insert(pending.end(), data + offset, data + offset + take);
        // Each read gets its own block rather than the vector's storage, because the vector's
        // capacity may run past its size and hide an overread.
        const std::unique_ptr<std::uint8_t[]> offer(new std::uint8_t[pending.size()]);
        std::copy(pending.begin(), pending.end(), offer.get());
        const std::int32_t consumed =
            layer.OnReceive(offer.get(), static_cast<std::uint32_t>(pending.size()));
        if (consumed < 0) {
            layer.OnShutdown();
            return true;
        }
        Require(static_cast<std::size_t>(consumed) <= pending.size(), "never more consumed than offered");
        // Unconsumed bytes stay at the front and are offered again ahead of the next chunk.
        pending.erase(pending.begin(), pending.begin() + consumed);
    }
    // The loop ends here without a refusal, which includes a one-byte input that makes no read at
    // all.
    return false;
}

} // namespace fuzz_support
