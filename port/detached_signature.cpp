#include "port/detached_signature.h"

#include "port/code_signing_chain.h"
#include "port/openssl_ptr.h"

#include <climits>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>

namespace port {
namespace {

using CmsPtr = OpenSslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;
using BioPtr = OpenSslPtr<BIO, BIO_free_all>;

void FreeCertificates(STACK_OF(X509) * certificates) {
    sk_X509_pop_free(certificates, X509_free);
}
void FreeSignerList(STACK_OF(X509) * signers) {
    sk_X509_free(signers);
}
using CertificatesPtr = OpenSslPtr<STACK_OF(X509), FreeCertificates>;
using SignerListPtr = OpenSslPtr<STACK_OF(X509), FreeSignerList>;

} // namespace

DetachedSignatureResult verifyDetachedSignature(const std::uint8_t* content, std::size_t size,
                                                const std::uint8_t* signature, std::size_t signatureSize,
                                                const std::string& trustedRootsFile) {
    if (signature == nullptr || signatureSize == 0 || signatureSize > LONG_MAX || size > INT_MAX ||
        (content == nullptr && size > 0)) {
        return DetachedSignatureResult::Malformed;
    }
    const unsigned char* encoded = signature;
    ERR_clear_error();
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &encoded, static_cast<long>(signatureSize)));
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || !CMS_is_detached(cms.get()) ||
        sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1) {
        return DetachedSignatureResult::Malformed;
    }
    // The signature and the digest of the bytes first; the chain is checked below with the code-signing
    // purpose, which the S/MIME verification does not know. The bytes are read through a buffering filter:
    // handed a memory BIO itself, CMS_verify reads from a copy of its own, which it loses when the
    // verification fails.
    BioPtr memory(BIO_new_mem_buf(content, static_cast<int>(size)));
    BioPtr bytes(memory ? BIO_new(BIO_f_buffer()) : nullptr);
    if (!bytes) {
        return DetachedSignatureResult::BadSignature;
    }
    BIO_push(bytes.get(), memory.release());
    ERR_clear_error();
    if (CMS_verify(cms.get(), nullptr, nullptr, bytes.get(), nullptr,
                   CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        return DetachedSignatureResult::BadSignature;
    }
    const SignerListPtr signers(CMS_get0_signers(cms.get()));
    const CertificatesPtr carried(CMS_get1_certs(cms.get()));
    if (!signers || sk_X509_num(signers.get()) != 1) {
        return DetachedSignatureResult::Malformed;
    }
    switch (checkCodeSigner(sk_X509_value(signers.get(), 0), carried.get(), trustedRootsFile)) {
    case CodeSignerTrust::Trusted:
        return DetachedSignatureResult::Verified;
    case CodeSignerTrust::NoTrustedRoots:
        return DetachedSignatureResult::NoTrustedRoots;
    case CodeSignerTrust::Untrusted:
        break;
    }
    return DetachedSignatureResult::Untrusted;
}

} // namespace port
