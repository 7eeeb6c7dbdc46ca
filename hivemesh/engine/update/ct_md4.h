#pragma once

#include <cstddef>
#include <cstdint>

// One MD4 computation (RFC 1320): Init, any number of Update calls, then Final. The update archives' block
// digests are made with it. MD4 is long broken as a defence against a forger; here it only detects damage
// in transit, and the digest files name it, so it stays. The object holds no heap memory and may be reused
// after Final by calling Init again; one thread uses it at a time.
class ctCMD4 {
public:
    static constexpr std::size_t kDigestSize = 16;

    ctCMD4() { Init(); }
    virtual ~ctCMD4() = default;

    // The standard initial state; no bytes counted or pending.
    void Init();
    // Adds `length` bytes. False, with nothing added, for null data with a length above 0 or a negative
    // length; true otherwise (also for a length of 0).
    bool Update(const std::uint8_t* data, std::int32_t length);
    // The standard finishing step (the 0x80 byte, zeros and the bit length), then the 16 digest bytes: the
    // four state words, each in little-endian order.
    void Final(std::uint8_t out[kDigestSize]);

private:
    // The MD4 block function over `count` consecutive 64-byte blocks; any alignment of `blocks` will do.
    void Transform(const std::uint8_t* blocks, std::size_t count);

    std::uint32_t m_state[4] = {};
    std::uint32_t m_bitCountLow = 0;
    std::uint32_t m_bitCountHigh = 0;
    std::uint8_t m_block[64] = {};
    std::uint32_t m_pending = 0; // bytes waiting in m_block
};
