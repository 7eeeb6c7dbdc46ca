/*
 * Computes MD4 digests through OpenSSL for the tests: the constructor makes a private library
 * context, loads the legacy provider into it and fetches MD4 from there, and digest hashes one
 * buffer with that MD4. blockDigestFile builds on digest, and the destructor frees the three
 * handles in the reverse order of their creation.
 */
#include "tests/support/md4_oracle.h"

#include <algorithm>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <stdexcept>

namespace test_support {

Md4Oracle::Md4Oracle()
    : context_(OSSL_LIB_CTX_new()), legacy_(OSSL_PROVIDER_load(context_, "legacy")),
      md4_(EVP_MD_fetch(context_, "MD4", nullptr)) {
    // The constructor throws when the fetch finds no MD4, so every oracle that exists holds one.
    if (md4_ == nullptr)
        throw std::runtime_error("OpenSSL's legacy provider offers no MD4");
}

Md4Oracle::~Md4Oracle() {
    // The digest goes first, then the provider, then the context that both live in.
    EVP_MD_free(md4_);
    OSSL_PROVIDER_unload(legacy_);
    OSSL_LIB_CTX_free(context_);
}

std::array<std::uint8_t, 16> Md4Oracle::digest(const std::uint8_t* data, std::size_t size) const {
    std::array<std::uint8_t, 16> out{};
    unsigned int length = 0;
    // The length written back must be exactly 16; any other length throws, just like a failed
    // call.
    if (EVP_Digest(data, size, out.data(), &length, md4_, nullptr) != 1 || length != out.size())
        throw std::runtime_error("MD4 failed");
    return out;
}

std::vector<std::uint8_t> Md4Oracle::blockDigestFile(const std::uint8_t* data, std::size_t size) const {
    // Example: 2.5 MiB of input gives blocks of 1 MiB, 1 MiB and 0.5 MiB, so 48 bytes of block
    // digests plus 16 for the whole, 64 bytes in all; an empty input gives only the digest of zero
    // bytes.
    constexpr std::size_t kBlock = 1024 * 1024;
    std::vector<std::uint8_t> file;
    for (std::size_t at = 0; at < size; at += kBlock) {
        const auto block = digest(data + at, std::min(kBlock, size - at));
        file.insert(file.end(), block.begin(), block.end());
    }
    const auto whole = digest(file.data(), file.size());
    file.insert(file.end(), whole.begin(), whole.end());
    return file;
}

} // namespace test_support
