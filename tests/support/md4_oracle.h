#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

typedef struct ossl_lib_ctx_st OSSL_LIB_CTX;
typedef struct ossl_provider_st OSSL_PROVIDER;
typedef struct evp_md_st EVP_MD;

namespace test_support {

// OpenSSL's MD4, the tests' reference. MD4 lives in OpenSSL's legacy provider, which is loaded into a
// library context of the oracle's own: the global context, which TLS uses, never gets legacy algorithms.
class Md4Oracle {
public:
    Md4Oracle();
    ~Md4Oracle();
    Md4Oracle(const Md4Oracle&) = delete;
    Md4Oracle& operator=(const Md4Oracle&) = delete;

    std::array<std::uint8_t, 16> digest(const std::uint8_t* data, std::size_t size) const;
    // The digest file of an archive as the publisher makes it: the digest of every 1 MiB block, then the
    // digest of those digests.
    std::vector<std::uint8_t> blockDigestFile(const std::uint8_t* data, std::size_t size) const;

private:
    OSSL_LIB_CTX* context_;
    OSSL_PROVIDER* legacy_;
    EVP_MD* md4_;
};

} // namespace test_support
