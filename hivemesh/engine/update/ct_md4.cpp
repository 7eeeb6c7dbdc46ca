/*
 * Computes MD4 incrementally. Update adds the input to a 64-bit bit count kept in two words and
 * first tops up a partial block left by an earlier call. It then runs Transform straight over the
 * whole 64-byte blocks of the caller's bytes and keeps any tail in m_block for the next call.
 * Final sends the padding and the length through Update itself, restores the count that Update
 * advanced, and writes the four state words out little-endian. Transform keeps the state in locals
 * across all blocks of one call and writes it back once.
 */
#include "hivemesh/engine/update/ct_md4.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// m_block in the header is sized to match this block length.
constexpr std::size_t kBlockSize = 64;

// A little-endian word from any address: one plain load on little-endian machines.
std::uint32_t LoadLe32(const std::uint8_t* bytes) {
    std::uint32_t word;
    // memcpy rather than a pointer cast, so a word at an unaligned address in the caller's buffer
    // is read without undefined behaviour.
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big)
        word = __builtin_bswap32(word);
    return word;
}

// Writes the lowest byte first, one byte at a time, so the result does not depend on the machine's
// byte order.
void StoreLe32(std::uint8_t* bytes, std::uint32_t word) {
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(word >> (8 * i));
}

// Selection: where x has a 1 bit the result takes y's bit, otherwise z's. z ^ (x & (y ^ z)) gives
// the same as (x & y) | (~x & z) with one operation fewer.
constexpr std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return z ^ (x & (y ^ z));
}
// Majority: each result bit is the value held by at least two of x, y and z.
constexpr std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (x & y) | (z & (x | y));
}
constexpr std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return x ^ y ^ z;
}

// The round constants are added to the message word at the call site rather than inside Step, so
// one Step form serves all three rounds.
constexpr std::uint32_t kRound2 = 0x5A827999;
constexpr std::uint32_t kRound3 = 0x6ED9EBA1;

// One step: w = (w + Mix(p, q, r) + word) <<< shift, where word already holds the round's constant.
template <std::uint32_t (*Mix)(std::uint32_t, std::uint32_t, std::uint32_t)>
inline void Step(std::uint32_t& w, std::uint32_t p, std::uint32_t q, std::uint32_t r, std::uint32_t word,
                 int shift) {
    // With w = 1, Mix giving 2, word 4 and shift 3, the step gives (1 + 2 + 4) <<< 3 = 56. All
    // additions wrap modulo 2^32.
    w = std::rotl(w + Mix(p, q, r) + word, shift);
}

} // namespace

void ctCMD4::Init() {
    m_state[0] = 0x67452301;
    m_state[1] = 0xefcdab89;
    m_state[2] = 0x98badcfe;
    m_state[3] = 0x10325476;
    // Clearing the count and the pending bytes as well as the state is what lets an object be
    // reused after Final.
    m_bitCountLow = 0;
    m_bitCountHigh = 0;
    m_pending = 0;
}

bool ctCMD4::Update(const std::uint8_t* data, std::int32_t length) {
    // Checked before the count is touched, so a refused call leaves the object exactly as it was.
    if (length < 0 || (data == nullptr && length > 0))
        return false;
    auto size = static_cast<std::size_t>(length);
    // Widening to 64 bits lets a carry pass from the low word into the high one. For example,
    // adding 8 bytes (64 bits) to a low word of 0xFFFFFFF0 leaves low 0x30 and adds 1 to high.
    const std::uint64_t bits = ((static_cast<std::uint64_t>(m_bitCountHigh) << 32) | m_bitCountLow) +
                               (static_cast<std::uint64_t>(size) << 3);
    m_bitCountLow = static_cast<std::uint32_t>(bits);
    m_bitCountHigh = static_cast<std::uint32_t>(bits >> 32);

    // Leftover bytes must be completed to a full block first, because Transform takes only whole
    // blocks and the byte order must be kept.
    if (m_pending > 0) {
        const std::size_t take = std::min(size, kBlockSize - m_pending);
        std::memcpy(m_block + m_pending, data, take);
        m_pending += static_cast<std::uint32_t>(take);
        data += take;
        size -= take;
        // Still short of 64 bytes: everything given has been absorbed and nothing remains for the
        // steps below.
        if (m_pending < kBlockSize)
            return true;
        Transform(m_block, 1);
        m_pending = 0;
    }
    // Whole blocks straight from the caller's bytes, without copying them.
    const std::size_t wholeBlocks = size / kBlockSize;
    if (wholeBlocks > 0) {
        Transform(data, wholeBlocks);
        data += wholeBlocks * kBlockSize;
        size -= wholeBlocks * kBlockSize;
    }
    if (size > 0) {
        // The tail is under 64 bytes, and m_pending is 0 here: either it was 0 on entry, or it was
        // reset after the topped-up block.
        std::memcpy(m_block, data, size);
        m_pending = static_cast<std::uint32_t>(size);
    }
    return true;
}

void ctCMD4::Final(std::uint8_t out[kDigestSize]) {
    std::uint8_t length[8];
    StoreLe32(length, m_bitCountLow);
    StoreLe32(length + 4, m_bitCountHigh);

    // 0x80, then zeros up to 56 bytes into a block, then the bit length.
    std::uint8_t padding[kBlockSize + 8] = {0x80};
    // With 20 bytes pending, the padding is 36 bytes, ending the block at 56 with the length in
    // bytes 56 to 63. With 60 pending there is no room for the length, so 60 bytes fill this block
    // and 56 bytes go into the next (120 - 60). padLength is always 1 to 64, so padding plus
    // length fits the 72-byte array.
    const std::size_t padLength = m_pending < 56 ? 56 - m_pending : 120 - m_pending;
    // Passing padding and length in one Update call leaves m_pending at 0 after the last
    // Transform.
    std::memcpy(padding + padLength, length, sizeof length);
    // Update also counts the padding's bits, so the saved words are put back afterwards and the
    // stored count stays the message's own length.
    const std::uint32_t low = m_bitCountLow;
    const std::uint32_t high = m_bitCountHigh;
    Update(padding, static_cast<std::int32_t>(padLength + sizeof length));
    m_bitCountLow = low;
    m_bitCountHigh = high;

    // Little-endian output: a state word of 0x67452301 becomes the bytes 01 23 45 67.
    for (int i = 0; i < 4; ++i)
        StoreLe32(out + 4 * i, m_state[i]);
}

void ctCMD4::Transform(const std::uint8_t* blocks, std::size_t count) {
    std::uint32_t a = m_state[0];
    std::uint32_t b = m_state[1];
    std::uint32_t c = m_state[2];
    std::uint32_t d = m_state[3];
    // Each block's result feeds the next through a, b, c and d, so the blocks must be processed in
    // order.
    for (; count > 0; --count, blocks += kBlockSize) {
        // The words are read from the block where they stand; on little-endian machines each read is an
        // operand of the addition, so the block is never copied.
        const auto x = [blocks](int index) { return LoadLe32(blocks + 4 * index); };
        const std::uint32_t aa = a;
        const std::uint32_t bb = b;
        const std::uint32_t cc = c;
        const std::uint32_t dd = d;

        // Round 1: the words in order.
        Step<F>(a, b, c, d, x(0), 3);
        // The register updated moves one place at each step and the other three follow in
        // rotation, so every fourth step updates the same register with the same shift.
        Step<F>(d, a, b, c, x(1), 7);
        Step<F>(c, d, a, b, x(2), 11);
        Step<F>(b, c, d, a, x(3), 19);
        Step<F>(a, b, c, d, x(4), 3);
        Step<F>(d, a, b, c, x(5), 7);
        Step<F>(c, d, a, b, x(6), 11);
        Step<F>(b, c, d, a, x(7), 19);
        Step<F>(a, b, c, d, x(8), 3);
        Step<F>(d, a, b, c, x(9), 7);
        Step<F>(c, d, a, b, x(10), 11);
        Step<F>(b, c, d, a, x(11), 19);
        Step<F>(a, b, c, d, x(12), 3);
        Step<F>(d, a, b, c, x(13), 7);
        Step<F>(c, d, a, b, x(14), 11);
        Step<F>(b, c, d, a, x(15), 19);
        // Round 2: the words column by column.
        Step<G>(a, b, c, d, x(0) + kRound2, 3);
        Step<G>(d, a, b, c, x(4) + kRound2, 5);
        Step<G>(c, d, a, b, x(8) + kRound2, 9);
        Step<G>(b, c, d, a, x(12) + kRound2, 13);
        Step<G>(a, b, c, d, x(1) + kRound2, 3);
        Step<G>(d, a, b, c, x(5) + kRound2, 5);
        Step<G>(c, d, a, b, x(9) + kRound2, 9);
        Step<G>(b, c, d, a, x(13) + kRound2, 13);
        Step<G>(a, b, c, d, x(2) + kRound2, 3);
        Step<G>(d, a, b, c, x(6) + kRound2, 5);
        Step<G>(c, d, a, b, x(10) + kRound2, 9);
        Step<G>(b, c, d, a, x(14) + kRound2, 13);
        Step<G>(a, b, c, d, x(3) + kRound2, 3);
        Step<G>(d, a, b, c, x(7) + kRound2, 5);
        Step<G>(c, d, a, b, x(11) + kRound2, 9);
        Step<G>(b, c, d, a, x(15) + kRound2, 13);
        // Round 3: the words in bit-reversed order.
        Step<H>(a, b, c, d, x(0) + kRound3, 3);
        Step<H>(d, a, b, c, x(8) + kRound3, 9);
        Step<H>(c, d, a, b, x(4) + kRound3, 11);
        Step<H>(b, c, d, a, x(12) + kRound3, 15);
        Step<H>(a, b, c, d, x(2) + kRound3, 3);
        Step<H>(d, a, b, c, x(10) + kRound3, 9);
        Step<H>(c, d, a, b, x(6) + kRound3, 11);
        Step<H>(b, c, d, a, x(14) + kRound3, 15);
        Step<H>(a, b, c, d, x(1) + kRound3, 3);
        Step<H>(d, a, b, c, x(9) + kRound3, 9);
        Step<H>(c, d, a, b, x(5) + kRound3, 11);
        Step<H>(b, c, d, a, x(13) + kRound3, 15);
        Step<H>(a, b, c, d, x(3) + kRound3, 3);
        Step<H>(d, a, b, c, x(11) + kRound3, 9);
        Step<H>(c, d, a, b, x(7) + kRound3, 11);
        Step<H>(b, c, d, a, x(15) + kRound3, 15);

        // Each register gains back its value from before the block, modulo 2^32, and that sum
        // carries into the next block.
        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    m_state[0] = a;
    m_state[1] = b;
    m_state[2] = c;
    m_state[3] = d;
}
