/*
 * Builds and checks the digest file of an update archive. Each 1 MiB block is hashed on its own
 * with ctCMD4, and the block digests are laid end to end. A second ctCMD4, fed those same digests
 * in order, gives the closing digest. MakeBlockDigest writes that layout. CheckBlockDigest walks
 * the archive with the same DigestBlockAt helper and compares each block digest in place against
 * the received file, so the two agree as long as they share that helper.
 */
#include "hivemesh/engine/update/block_digest.h"

#include "hivemesh/engine/update/ct_md4.h"

#include <algorithm>
#include <cstring>

namespace {

// The MD4 digest of the block of the archive that starts at `position`.
void DigestBlockAt(const std::uint8_t* archive, std::uint64_t size, std::uint64_t position,
                   std::uint8_t out[ctCMD4::kDigestSize]) {
    // The last block is whatever remains: for a size of 2,500,000 the block at 2,097,152 has
    // 402,848 bytes. The int32 cast holds because a block is at most 1,048,576 bytes.
    const auto length = static_cast<std::int32_t>(std::min(BLOCK_DIGEST_BLOCK_SIZE, size - position));
    ctCMD4 block;
    block.Update(archive + position, length);
    block.Final(out);
}

} // namespace

bool CheckBlockDigest(const DigestBuffer* digest, const std::uint8_t* archive, std::uint64_t size) {
    if (digest == nullptr || digest->data.empty() || (archive == nullptr && size > 0))
        return false;
    // Rounds up: a size of 1 gives 1 block, 1,048,576 gives 1, 1,048,577 gives 2, and 0 gives 0,
    // so an empty archive needs exactly the final digest.
    const std::uint64_t blockCount = (size + BLOCK_DIGEST_BLOCK_SIZE - 1) / BLOCK_DIGEST_BLOCK_SIZE;
    // For a 2-block archive the file must be 48 bytes. A 49-byte file also divides to 3, so the
    // remainder test is what refuses it.
    if (digest->data.size() / ctCMD4::kDigestSize != blockCount + 1 ||
        digest->data.size() % ctCMD4::kDigestSize != 0)
        return false;

    // The digest of the block digests grows alongside, so no list of them is kept.
    ctCMD4 listDigest;
    const std::uint8_t* expected = digest->data.data();
    std::uint8_t blockDigest[ctCMD4::kDigestSize];
    for (std::uint64_t position = 0; position < size; position += BLOCK_DIGEST_BLOCK_SIZE) {
        DigestBlockAt(archive, size, position, blockDigest);
        if (std::memcmp(blockDigest, expected, sizeof blockDigest) != 0)
            return false;
        listDigest.Update(blockDigest, sizeof blockDigest);
        expected += sizeof blockDigest;
    }
    // After the loop `expected` points at the last 16 bytes, which the size checks guarantee
    // exist.
    listDigest.Final(blockDigest);
    return std::memcmp(blockDigest, expected, sizeof blockDigest) == 0;
}

std::vector<std::uint8_t> MakeBlockDigest(const std::uint8_t* archive, std::uint64_t size) {
    std::vector<std::uint8_t> digest;
    ctCMD4 listDigest;
    std::uint8_t blockDigest[ctCMD4::kDigestSize];
    for (std::uint64_t position = 0; position < size; position += BLOCK_DIGEST_BLOCK_SIZE) {
        DigestBlockAt(archive, size, position, blockDigest);
        listDigest.Update(blockDigest, sizeof blockDigest);
        digest.insert(digest.end(), blockDigest, blockDigest + sizeof blockDigest);
    }
    listDigest.Final(blockDigest);
    digest.insert(digest.end(), blockDigest, blockDigest + sizeof blockDigest);
    return digest;
}
