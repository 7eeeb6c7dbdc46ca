/*
 * Stores a connection's received bytes in a growable array whose capacity doubles until the
 * appended bytes fit, with the doubling capped at kMaxCapacity.
 */
#include "hivemesh/transport/platform/cp_qos_buffers.h"

#include <algorithm>
#include <cstring>

void cpQoSReceiveBuffer::EnsureAllocated(std::size_t initialCapacity) {
    // An existing buffer is kept as it is, even when its capacity differs from initialCapacity.
    if (data) {
        return;
    }
    data = std::make_unique<std::uint8_t[]>(initialCapacity);
    used = 0;
    capacity = initialCapacity;
}

void cpQoSReceiveBuffer::Append(const std::uint8_t* bytes, std::size_t count) {
    const std::size_t needed = used + count;
    if (needed > capacity) {
        // Doubling starts from at least 1, so an empty buffer grows too. Example: capacity 4096,
        // used 4000, count 200 gives needed 4200 and a new capacity of 8192.
        std::size_t grown = std::max<std::size_t>(capacity, 1);
        while (grown < needed && grown < kMaxCapacity) {
            grown *= 2;
        }
        // The result is never below `needed`, so a caller that passes more than Room() still gets
        // room beyond the cap.
        grown = std::max(std::min(grown, kMaxCapacity), needed);
        auto larger = std::make_unique<std::uint8_t[]>(grown);
        if (used != 0) {
            std::memcpy(larger.get(), data.get(), used);
        }
        data = std::move(larger);
        capacity = grown;
    }
    std::memcpy(data.get() + used, bytes, count);
    used = needed;
}
