/*
 * Runs the server half of a TLS connection through two OpenSSL memory BIOs, with no socket
 * involved. The constructor builds the context, loads the certificate and key, registers the
 * server-name callback with this object as its argument, and puts the SSL object in accept state.
 * After that a test alternates Feed with client bytes and hands on whatever Feed, Send or Shutdown
 * return. A handshake failure is latched in failed_, which stops further handshake steps and
 * reads, but the output is still drained.
 */
#include "tests/support/tls_memory_server.h"

#include <cstdio>
#include <cstdlib>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace test_support {

namespace {

// Setup errors abort the whole test program after printing OpenSSL's error queue, so callers never
// check a result.
void Require(bool done, const char* what) {
    if (!done) {
        std::fprintf(stderr, "TLS memory server: %s failed\n", what);
        ERR_print_errors_fp(stderr);
        std::abort();
    }
}

// The memory BIO only reads from text, and the null arguments mean no password callback. The
// caller owns the returned object, which is null when the PEM does not parse.
template <class Object, class Read> Object* ReadPem(const std::string& text, Read read) {
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    Object* object = read(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return object;
}

} // namespace

TlsMemoryServer::TlsMemoryServer(const Options& options) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    Require(ctx_ != nullptr, "SSL_CTX_new");
    if (options.maxVersion != 0 && options.maxVersion < TLS1_2_VERSION) {
        // OpenSSL 3.0 speaks the old protocols only at security level 0.
        SSL_CTX_set_security_level(ctx_, 0);
        SSL_CTX_set_cipher_list(ctx_, "DEFAULT:@SECLEVEL=0");
    }
    if (options.minVersion != 0) {
        SSL_CTX_set_min_proto_version(ctx_, options.minVersion);
    }
    if (options.maxVersion != 0) {
        SSL_CTX_set_max_proto_version(ctx_, options.maxVersion);
    }
    X509* certificate = ReadPem<X509>(options.certificate.certificatePem, PEM_read_bio_X509);
    EVP_PKEY* key = ReadPem<EVP_PKEY>(options.certificate.keyPem, PEM_read_bio_PrivateKey);
    // The context keeps its own references to the certificate and key, so the local ones are
    // released right after.
    Require(certificate != nullptr && key != nullptr && SSL_CTX_use_certificate(ctx_, certificate) == 1 &&
                SSL_CTX_use_PrivateKey(ctx_, key) == 1,
            "loading the server certificate");
    X509_free(certificate);
    EVP_PKEY_free(key);
    SSL_CTX_set_tlsext_servername_callback(ctx_, &TlsMemoryServer::OnServerName);
    SSL_CTX_set_tlsext_servername_arg(ctx_, this);

    ssl_ = SSL_new(ctx_);
    input_ = BIO_new(BIO_s_mem());
    output_ = BIO_new(BIO_s_mem());
    Require(ssl_ != nullptr && input_ != nullptr && output_ != nullptr, "SSL_new");
    // From here the server reads client bytes from input_ and writes its records to output_.
    SSL_set_bio(ssl_, input_, output_);
    SSL_set_accept_state(ssl_);
}

TlsMemoryServer::~TlsMemoryServer() {
    SSL_free(ssl_); // frees both BIOs
    SSL_CTX_free(ctx_);
}

int TlsMemoryServer::OnServerName(SSL* ssl, int*, void* server) {
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    auto* self = static_cast<TlsMemoryServer*>(server);
    if (name != nullptr) {
        self->serverName_ = name;
    }
    return SSL_TLSEXT_ERR_OK;
}

bool TlsMemoryServer::HandshakeDone() const {
    return SSL_is_init_finished(ssl_) == 1;
}

std::string TlsMemoryServer::Feed(std::string_view fromClient) {
    BIO_write(input_, fromClient.data(), static_cast<int>(fromClient.size()));
    if (!failed_ && !HandshakeDone()) {
        ERR_clear_error();
        const int result = SSL_do_handshake(ssl_);
        // WANT_READ only means the client's next flight has not arrived yet; any other error marks
        // the connection failed for good.
        if (result <= 0 && SSL_get_error(ssl_, result) != SSL_ERROR_WANT_READ) {
            failed_ = true;
        }
    }
    // This is checked again so that application data arriving with the last handshake bytes is
    // read in the same call.
    if (!failed_ && HandshakeDone()) {
        char buffer[16384];
        int got = 0;
        while ((got = SSL_read(ssl_, buffer, sizeof buffer)) > 0) {
            received_.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ERR_clear_error();
    return TakeOutput();
}

std::string TlsMemoryServer::Send(std::string_view plaintext) {
    Require(SSL_write(ssl_, plaintext.data(), static_cast<int>(plaintext.size())) ==
                static_cast<int>(plaintext.size()),
            "SSL_write");
    return TakeOutput();
}

std::string TlsMemoryServer::Shutdown() {
    SSL_shutdown(ssl_);
    ERR_clear_error();
    return TakeOutput();
}

std::string TlsMemoryServer::TakeOutput() {
    std::string bytes;
    char buffer[16384];
    int got = 0;
    while ((got = BIO_read(output_, buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

} // namespace test_support
