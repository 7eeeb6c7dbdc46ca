/*
 * Produces a detached CMS signature, in DER form, over the given content. The certificate PEM, the
 * key PEM and the content are wrapped in memory BIOs, the certificate and key are read from them,
 * and CMS_sign with CMS_DETACHED signs the content without embedding it, while CMS_BINARY keeps
 * its bytes unchanged. A failure at any step returns nothing.
 */
#include "tools/sample_content/detached_signer.h"

#include "port/openssl_ptr.h"

#include <openssl/cms.h>
#include <openssl/pem.h>

namespace sample_content {

namespace {

using BioPtr = port::OpenSslPtr<BIO, BIO_free_all>;
using CertificatePtr = port::OpenSslPtr<X509, X509_free>;
using KeyPtr = port::OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;
using CmsPtr = port::OpenSslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;

BioPtr MemoryOf(std::string_view bytes) {
    return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

} // namespace

std::optional<std::vector<std::uint8_t>> signDetached(const SigningIdentity& signer,
                                                      std::string_view content) {
    const BioPtr certificateText = MemoryOf(signer.certificatePem);
    const BioPtr keyText = MemoryOf(signer.keyPem);
    const BioPtr bytes = MemoryOf(content);
    if (!certificateText || !keyText || !bytes) {
        return std::nullopt;
    }
    const CertificatePtr certificate(PEM_read_bio_X509(certificateText.get(), nullptr, nullptr, nullptr));
    const KeyPtr key(PEM_read_bio_PrivateKey(keyText.get(), nullptr, nullptr, nullptr));
    // A missing certificate or key skips signing and leaves cms null.
    const CmsPtr cms(certificate && key ? CMS_sign(certificate.get(), key.get(), nullptr, bytes.get(),
                                                   CMS_BINARY | CMS_DETACHED)
                                        : nullptr);
    unsigned char* der = nullptr;
    // With der null, i2d allocates the output buffer itself; a length of 0 or less means no
    // encoding.
    const int length = cms ? i2d_CMS_ContentInfo(cms.get(), &der) : 0;
    if (length <= 0) {
        return std::nullopt;
    }
    // The bytes are copied into the vector before OPENSSL_free releases the buffer i2d allocated.
    std::vector<std::uint8_t> signature(der, der + length);
    OPENSSL_free(der);
    return signature;
}

} // namespace sample_content
