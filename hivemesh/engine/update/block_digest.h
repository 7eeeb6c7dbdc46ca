#pragma once

#include <cstdint>
#include <vector>

// The digest file of an update archive: for an archive of S bytes, N = ceil(S / 1 MiB) MD4 digests of its
// consecutive 1 MiB blocks (the last block holds the remaining 1 to 1048576 bytes), then the MD4 digest of
// those N x 16 bytes; (N + 1) x 16 bytes in all.

inline constexpr std::uint64_t BLOCK_DIGEST_BLOCK_SIZE = 1048576;

// The body of a digest file as it was received; empty until it arrives.
struct DigestBuffer {
    std::vector<std::uint8_t> data;
};

// Whether `digest` is the digest file of the `size` bytes at `archive`. The digest file must be whole:
// exactly (N + 1) x 16 bytes, every block digest and the final digest equal. A shorter file would vouch for
// only part of the archive, so it never matches. False for a null or empty digest, and for null archive
// bytes with a size above 0. The archive is hashed in place, block by block; memory use does not grow with
// its size, and hashing stops at the first block that differs.
bool CheckBlockDigest(const DigestBuffer* digest, const std::uint8_t* archive, std::uint64_t size);

// The digest file of the `size` bytes at `archive`, as the publisher of an update makes it; for an empty
// archive only the final digest (of no block digests).
std::vector<std::uint8_t> MakeBlockDigest(const std::uint8_t* archive, std::uint64_t size);
