#include "port/code_signing_chain.h"

#include "port/openssl_ptr.h"

#include <cstdint>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace port {
namespace {

using StorePtr = OpenSslPtr<X509_STORE, X509_STORE_free>;
using StoreContextPtr = OpenSslPtr<X509_STORE_CTX, X509_STORE_CTX_free>;

// The code-signing purpose that OpenSSL 3.0 does not know: an extended key usage that names code signing,
// and a key usage (when the certificate limits it) that allows digital signatures.
bool IsCodeSigningCertificate(X509* certificate) {
    const std::uint32_t flags = X509_get_extension_flags(certificate);
    if ((flags & EXFLAG_XKUSAGE) == 0 || (X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN) == 0)
        return false;
    return (flags & EXFLAG_KUSAGE) == 0 || (X509_get_key_usage(certificate) & KU_DIGITAL_SIGNATURE) != 0;
}

} // namespace

CodeSignerTrust checkCodeSigner(X509* signer, STACK_OF(X509) * carried, const std::string& trustedRootsFile) {
    StorePtr store(X509_STORE_new());
    ERR_clear_error();
    if (!store || trustedRootsFile.empty() ||
        X509_STORE_load_file(store.get(), trustedRootsFile.c_str()) != 1)
        return CodeSignerTrust::NoTrustedRoots;
    StoreContextPtr context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), store.get(), signer, carried) != 1)
        return CodeSignerTrust::Untrusted;
    if (X509_verify_cert(context.get()) != 1 || !IsCodeSigningCertificate(signer))
        return CodeSignerTrust::Untrusted;
    return CodeSignerTrust::Trusted;
}

} // namespace port
