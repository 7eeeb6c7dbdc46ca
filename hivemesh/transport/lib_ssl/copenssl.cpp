/*
 * Holds the process-wide side of the TLS glue: OpenSSL start-up, the BIO method that every
 * connection uses, and the named certificates that connections trust. The state lives in one
 * function-local object that the connection code also reads; it builds the shared trust store from
 * the list kept here. Initialize must run before any connection is made. Cleanup drops the store,
 * the list and the method, so the next start rebuilds them.
 */
#include "hivemesh/transport/lib_ssl/copenssl.h"

#include "hivemesh/transport/lib_ssl/copenssl_bio.h"
#include "hivemesh/transport/lib_ssl/copenssl_state.h"
#include "port/process_lifetime.h"

#include <memory>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace {

// Deleter for the temporary memory BIO over the PEM text.
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

} // namespace

plfSSLProcessState& plf_SSL_GetProcessState() {
    // A function-local static: it is built on the first call, and every later caller gets the same
    // object.
    static port::ProcessLifetime<plfSSLProcessState> state;
    return *state;
}

bool plf_SSL_Initialize() {
    OPENSSL_init_ssl(0, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);

    plfSSLProcessState& state = plf_SSL_GetProcessState();
    // Repeated starts without Cleanup keep the existing method. A failed creation leaves it null,
    // which plf_SSL_Create later refuses.
    if (state.bioMethod == nullptr) {
        state.bioMethod = plf_SSL_NewBioMethod();
    }
    return true;
}

bool plf_SSL_Cleanup() {
    plfSSLProcessState& state = plf_SSL_GetProcessState();
    state.trustStore.reset();
    state.certificates.clear();
    BIO_meth_free(state.bioMethod);
    // Cleared so that the next Initialize makes a new method.
    state.bioMethod = nullptr;
    return true;
}

tzResult plf_SSL_AddCertificate(const char* name, const char* pemText) {
    if (name == nullptr || pemText == nullptr) {
        return PLF_E_FAIL;
    }
    // A length of -1 makes OpenSSL measure the NUL-terminated text. The BIO reads the caller's
    // text in place and is freed on every return.
    const std::unique_ptr<BIO, BioFree> text(BIO_new_mem_buf(pemText, -1));
    if (!text) {
        return PLF_E_FAIL;
    }
    std::unique_ptr<X509, plfSSLX509Free> certificate(
        PEM_read_bio_X509(text.get(), nullptr, nullptr, nullptr));
    if (!certificate) {
        ERR_clear_error(); // the reader's complaint is answered here; it must not fail a later call
        return PLF_E_FAIL;
    }
    plfSSLProcessState& state = plf_SSL_GetProcessState();
    // When no store exists yet, the first connection builds it from this list, so the certificate
    // is trusted either way.
    if (state.trustStore) {
        // The same certificate named twice is already in the store: not an error.
        X509_STORE_add_cert(state.trustStore.get(), certificate.get());
        ERR_clear_error();
    }
    state.certificates.push_back(plfSSLNamedCertificate{name, std::move(certificate)});
    return PLF_S_OK;
}

tzResult plf_SSL_FindCertificate(plfSSLConnection* connection, const char* name) {
    if (connection == nullptr || name == nullptr) {
        return PLF_E_FAIL;
    }
    // A linear search that answers on the first matching name; the connection is only checked for
    // null.
    for (const plfSSLNamedCertificate& entry : plf_SSL_GetProcessState().certificates) {
        if (entry.name == name) {
            return PLF_S_OK;
        }
    }
    return PLF_E_FAIL;
}
