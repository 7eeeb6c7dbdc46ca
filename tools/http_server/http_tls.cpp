/*
 * Builds an OpenSSL server context from PEM texts and records the server names clients send.
 * fromPem reads the first certificate as the leaf, adds any further certificates as chain
 * certificates, loads the key and checks that it matches, then registers onServerName with the
 * context object as its argument. onServerName appends under the mutex because handshakes run on
 * connection threads; serverNames copies the list under the same mutex.
 */
#include "tools/http_server/http_tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace http_server {

namespace {

// Only the earliest queued error is described; ERR_clear_error drops the rest.
std::string lastError() {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    ERR_clear_error();
    return text;
}

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

} // namespace

std::shared_ptr<TlsServerContext> TlsServerContext::fromPem(const std::string& certificateChainPem,
                                                            const std::string& keyPem, std::string& error) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) {
        error = "SSL_CTX_new: " + lastError();
        return nullptr;
    }
    // Wrapped before the certificate steps, so each early return frees ctx through the destructor.
    std::shared_ptr<TlsServerContext> context(new TlsServerContext(ctx));
    const std::unique_ptr<BIO, BioFree> chain(
        BIO_new_mem_buf(certificateChainPem.data(), static_cast<int>(certificateChainPem.size())));
    X509* leaf = PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr);
    // X509_free accepts null, so the failed-read path frees nothing twice.
    if (leaf == nullptr || SSL_CTX_use_certificate(ctx, leaf) != 1) {
        X509_free(leaf);
        error = "server certificate: " + lastError();
        return nullptr;
    }
    X509_free(leaf);
    while (X509* intermediate = PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr)) {
        SSL_CTX_add0_chain_cert(ctx, intermediate); // the context owns it from here on
    }
    ERR_clear_error(); // the end of the chain text
    const std::unique_ptr<BIO, BioFree> keyText(
        BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyText.get(), nullptr, nullptr, nullptr);
    // SSL_CTX_use_PrivateKey takes its own reference, so the key is freed here either way;
    // EVP_PKEY_free accepts null.
    const bool keyUsed = key != nullptr && SSL_CTX_use_PrivateKey(ctx, key) == 1;
    EVP_PKEY_free(key);
    if (!keyUsed || SSL_CTX_check_private_key(ctx) != 1) {
        error = "server key: " + lastError();
        return nullptr;
    }
    SSL_CTX_set_tlsext_servername_callback(ctx, &TlsServerContext::onServerName);
    SSL_CTX_set_tlsext_servername_arg(ctx, context.get());
    return context;
}

TlsServerContext::~TlsServerContext() {
    SSL_CTX_free(ctx_);
}

std::vector<std::string> TlsServerContext::serverNames() const {
    std::lock_guard guard(mutex_);
    return serverNames_;
}

// Every name is accepted, so no handshake fails here; a client without SNI is recorded as an empty
// text.
int TlsServerContext::onServerName(SSL* ssl, int*, void* context) {
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    auto* self = static_cast<TlsServerContext*>(context);
    std::lock_guard guard(self->mutex_);
    self->serverNames_.emplace_back(name != nullptr ? name : "");
    return SSL_TLSEXT_ERR_OK;
}

} // namespace http_server
