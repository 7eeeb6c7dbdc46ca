#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// The two byte buffers of a connection that its bandwidth action works on: the send buffer being sent
// now and the receive buffer that collects bytes until the protocol layers consume them. The connection
// owns both; the action only reads from the one and appends to the other.

// A buffer on its way out: `length` bytes at `data`, of which the first `position` are sent. No data
// means no buffer.
struct cpQoSSendBuffer {
    std::unique_ptr<std::uint8_t[]> data;
    std::uint32_t position = 0;
    std::uint32_t length = 0;
};

// Received bytes not consumed yet: `used` bytes at `data`, room for `capacity`. No data means no buffer.
struct cpQoSReceiveBuffer {
    // The receive buffer never grows beyond this, so a peer that sends faster than the layers consume
    // cannot make the library's memory grow without bound. Far above the 1 MiB that one unlimited read
    // stops at.
    static constexpr std::size_t kMaxCapacity = 16u * 1024u * 1024u;

    std::unique_ptr<std::uint8_t[]> data;
    std::size_t used = 0;
    std::size_t capacity = 0;

    // Room left before the cap.
    std::size_t Room() const { return kMaxCapacity - used; }

    // Makes an empty buffer of `initialCapacity` bytes when there is none.
    void EnsureAllocated(std::size_t initialCapacity);

    // Appends the bytes, doubling the capacity (up to the cap) until they fit. The caller keeps the total
    // within the cap (count <= Room()).
    void Append(const std::uint8_t* bytes, std::size_t count);
};
