/*
 * Builds and drives one client TLS connection. plf_SSL_Create sets up an SSL_CTX and an SSL with
 * peer verification, the expected name and the memory BIOs. Each receive call then opens an input
 * window over the caller's bytes, runs one SSL_connect or SSL_read, closes the window to learn how
 * many bytes were taken, and only then runs a callback. Outgoing bytes never wait here: they reach
 * the send callback from inside whichever OpenSSL call produced them. The status is set by the
 * info callback or by a failed handshake, and is read through plf_SSL_GetStatus.
 */
#include "hivemesh/transport/lib_ssl/copenssl_connection.h"

#include "hivemesh/transport/lib_ssl/copenssl_state.h"

#include <arpa/inet.h>
#include <climits>
#include <memory>
#include <openssl/err.h>
#include <openssl/x509v3.h>

namespace {

// Given to SSL_set_verify_depth: at most two certificates above the leaf.
constexpr int kVerifyDepth = 2;
constexpr int kProtocolVersionAlert = 70;

// Lets Create's early returns free a half-built connection through the normal destroy path;
// SSL_free and SSL_CTX_free accept null.
struct ConnectionDelete {
    void operator()(plfSSLConnection* connection) const { plf_SSL_Destroy(connection); }
};

bool IsIpLiteral(const char* host) {
    // Sized for an IPv6 address, which also holds an IPv4 one.
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1;
}

// Only the protocol_version alert that the client sends is noted: it says why a handshake with a server
// of an older protocol failed.
void InfoCallback(const SSL* ssl, int where, int ret) {
    // For an alert, the low byte of ret is the alert description.
    if ((where & SSL_CB_WRITE_ALERT) != SSL_CB_WRITE_ALERT || (ret & 0xFF) != kProtocolVersionAlert) {
        return;
    }
    const int version = SSL_version(ssl);
    if (version >= SSL3_VERSION && version <= TLS1_3_VERSION) {
        // The connection comes from the app data, which plf_SSL_Create sets before it installs
        // this callback.
        static_cast<plfSSLConnection*>(SSL_get_app_data(ssl))->status = PLF_SSL_STATUS_PROTOCOL_VERSION;
    }
}

// The trust store of the library start (see plfSSLProcessState), made on first use: the system's default
// store and every named certificate. Null when it cannot be made.
X509_STORE* TrustStore() {
    plfSSLProcessState& state = plf_SSL_GetProcessState();
    if (state.trustStore) {
        return state.trustStore.get();
    }
    std::unique_ptr<X509_STORE, plfSSLX509StoreFree> store(X509_STORE_new());
    // On failure nothing is stored, so the next connection tries again.
    if (!store || X509_STORE_set_default_paths(store.get()) != 1) {
        return nullptr;
    }
    for (const plfSSLNamedCertificate& entry : state.certificates) {
        // The same certificate named twice is already in the store: not an error.
        X509_STORE_add_cert(store.get(), entry.certificate.get());
    }
    // Clears the duplicate-certificate errors the loop may have queued.
    ERR_clear_error();
    state.trustStore = std::move(store);
    return state.trustStore.get();
}

// Makes the context trust the library start's store, which it shares.
bool LoadTrust(SSL_CTX* ctx) {
    X509_STORE* store = TrustStore();
    if (store == nullptr) {
        return false;
    }
    // set1 takes a reference, so the context and the process state both hold the store; Cleanup's
    // reset does not free it while a context still refers to it.
    SSL_CTX_set1_cert_store(ctx, store);
    return true;
}

// The name the server's certificate must carry: an address for an IP literal, else a DNS name, which
// also goes out as SNI.
bool SetExpectedName(SSL* ssl, const char* hostName) {
    if (IsIpLiteral(hostName)) {
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), hostName) == 1;
    }
    // A wildcard must stand for a whole label; partial wildcards within a label do not match.
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // Only a DNS name goes out as SNI; if either setter fails, the connection fails.
    return SSL_set1_host(ssl, hostName) == 1 && SSL_set_tlsext_host_name(ssl, hostName) == 1;
}

bool AttachBios(plfSSLConnection& connection) {
    BIO_METHOD* method = plf_SSL_GetProcessState().bioMethod;
    BIO* readBio = method != nullptr ? BIO_new(method) : nullptr;
    BIO* writeBio = method != nullptr ? BIO_new(method) : nullptr;
    // If only one BIO was made it is freed here; BIO_free accepts null.
    if (readBio == nullptr || writeBio == nullptr) {
        BIO_free(readBio);
        BIO_free(writeBio);
        return false;
    }
    // BioRead and BioWrite find the connection through this argument. The connection must
    // therefore outlive the SSL object, which plf_SSL_Destroy ensures by freeing the SSL before
    // deleting the connection.
    BIO_set_callback_arg(readBio, reinterpret_cast<char*>(&connection));
    BIO_set_callback_arg(writeBio, reinterpret_cast<char*>(&connection));
    SSL_set_bio(connection.ssl, readBio, writeBio); // the SSL object owns both from here on
    return true;
}

// Opens the input window over received bytes for one OpenSSL call.
class InputWindow {
public:
    // The destructor closes the window on every return path, so no later OpenSSL call reads the
    // caller's buffer after the receive call has returned.
    InputWindow(plfSSLConnection& connection, const std::uint8_t* data, std::uint32_t length)
        : m_connection(connection) {
        m_connection.input = data;
        // A null buffer opens an empty window, so the read asks for a retry.
        m_connection.inputLength = data != nullptr ? length : 0;
        m_connection.inputTaken = 0;
    }
    ~InputWindow() { Close(); }
    InputWindow(const InputWindow&) = delete;
    InputWindow& operator=(const InputWindow&) = delete;

    // Closes the window and reports how many bytes OpenSSL took.
    std::uint32_t Close() {
        // Closing twice does no harm: the second call reports 0.
        const std::uint32_t taken = m_connection.inputTaken;
        m_connection.input = nullptr;
        m_connection.inputLength = 0;
        m_connection.inputTaken = 0;
        return taken;
    }

private:
    plfSSLConnection& m_connection;
};

void Report(std::uint32_t* consumed, std::uint32_t count) {
    // The count is written only when the caller asked for it.
    if (consumed != nullptr) {
        *consumed = count;
    }
}

} // namespace

tzResult plf_SSL_Create(plfSSLConnection** out, const plfSSLCallbacks* callbacks, const cpAddress* peer,
                        const char* hostName) {
    if (out == nullptr || callbacks == nullptr || callbacks->send == nullptr ||
        callbacks->handshakeComplete == nullptr || callbacks->plaintext == nullptr || hostName == nullptr ||
        *hostName == '\0') {
        return PLF_E_FAIL;
    }
    // From here on, every early return frees the partial connection through ConnectionDelete.
    std::unique_ptr<plfSSLConnection, ConnectionDelete> connection(new plfSSLConnection());
    connection->callbacks = *callbacks;
    if (peer != nullptr) {
        connection->peer = *peer;
    }
    // Cleared so that errors left by other connections do not mix with this setup.
    ERR_clear_error();
    connection->ctx = SSL_CTX_new(TLS_client_method());
    if (connection->ctx == nullptr || !LoadTrust(connection->ctx)) {
        return PLF_E_FAIL;
    }
    connection->ssl = SSL_new(connection->ctx);
    if (connection->ssl == nullptr) {
        return PLF_E_FAIL;
    }
    SSL* ssl = connection->ssl;
    // The info callback finds the connection through this app data.
    SSL_set_app_data(ssl, connection.get());
    SSL_set_options(ssl, SSL_OP_ALL);
    SSL_set_min_proto_version(ssl, TLS1_1_VERSION);
    SSL_set_max_proto_version(ssl, TLS1_3_VERSION);
    // With SSL_VERIFY_PEER and no verify callback, a chain that fails verification aborts the
    // handshake.
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    SSL_set_verify_depth(ssl, kVerifyDepth);
    if (!SetExpectedName(ssl, hostName) || !AttachBios(*connection)) {
        return PLF_E_FAIL;
    }
    // Installed last, after every step that can fail.
    SSL_set_info_callback(ssl, InfoCallback);
    *out = connection.release();
    return PLF_S_OK;
}

void plf_SSL_Destroy(plfSSLConnection* connection) {
    if (connection == nullptr) {
        return;
    }
    // SSL_free also frees both BIOs, which the SSL owns since AttachBios; the context goes after
    // the SSL that refers to it.
    SSL_free(connection->ssl);
    SSL_CTX_free(connection->ctx);
    delete connection;
}

tzResult plf_SSL_OnConnect(plfSSLConnection* connection) {
    if (connection == nullptr) {
        return PLF_E_FAIL;
    }
    connection->lastError = 0;
    ERR_clear_error();
    // No window is open here, so after the ClientHello leaves through the send callback the read
    // finds nothing. SSL_connect then reports WANT_READ, which counts as success.
    const int result = SSL_connect(connection->ssl);
    if (result > 0) {
        return PLF_S_OK;
    }
    connection->lastError = static_cast<std::uint32_t>(SSL_get_error(connection->ssl, result));
    return connection->lastError == SSL_ERROR_WANT_READ ? PLF_S_OK : PLF_E_FAIL;
}

tzResult plf_SSL_OnReceiveHandShake(plfSSLConnection* connection, const std::uint8_t* data,
                                    std::uint32_t length, std::uint32_t* consumed) {
    if (connection == nullptr) {
        return PLF_E_FAIL;
    }
    connection->lastError = 0;
    InputWindow window(*connection, data, length);
    ERR_clear_error();
    // Example: 250 received bytes whose first 200 finish the handshake make this return 1 with 200
    // consumed; the caller hands the other 50 to plf_SSL_OnReceiveData.
    const int result = SSL_connect(connection->ssl);
    if (result == 1) {
        // The window is closed before the checks and the callback, so a callback that calls into
        // this connection starts with no window open.
        Report(consumed, window.Close());
        if (SSL_get_verify_result(connection->ssl) != X509_V_OK) {
            connection->status = PLF_SSL_STATUS_NOT_VERIFIED;
            return PLF_E_FAIL;
        }
        connection->callbacks.handshakeComplete(connection->callbacks.context);
        return PLF_S_OK;
    }
    // Example: a record cut off partway through its header leaves those bytes taken and kept by
    // OpenSSL; the call reports WANT_READ and answers PLF_S_OK.
    connection->lastError = static_cast<std::uint32_t>(SSL_get_error(connection->ssl, result));
    Report(consumed, window.Close());
    if (connection->lastError == SSL_ERROR_WANT_READ) {
        return PLF_S_OK;
    }
    // A refused protocol version was noted when the alert went out; the refusal that follows it must not
    // hide why the handshake failed.
    if (connection->lastError == SSL_ERROR_SSL && connection->status != PLF_SSL_STATUS_PROTOCOL_VERSION) {
        connection->status = PLF_SSL_STATUS_PROTOCOL_ERROR;
    }
    return PLF_E_FAIL;
}

tzResult plf_SSL_OnReceiveData(plfSSLConnection* connection, const std::uint8_t* data, std::uint32_t length,
                               std::uint32_t* consumed) {
    if (connection == nullptr) {
        return PLF_E_FAIL;
    }
    // One call decrypts at most one record into this stack buffer; the caller calls again with the
    // bytes that were not consumed.
    std::uint8_t plaintext[PLF_SSL_PLAINTEXT_CHUNK];
    InputWindow window(*connection, data, length);
    ERR_clear_error();
    // SSL_read can also return plaintext held from an earlier call, taking no new bytes.
    const int result = SSL_read(connection->ssl, plaintext, sizeof plaintext);
    connection->lastError =
        result > 0 ? 0 : static_cast<std::uint32_t>(SSL_get_error(connection->ssl, result));
    Report(consumed, window.Close());
    if (result > 0) {
        connection->callbacks.plaintext(plaintext, static_cast<std::uint32_t>(result),
                                        connection->callbacks.context);
        return PLF_S_OK;
    }
    // The peer's close_notify comes back as SSL_ERROR_ZERO_RETURN, so it fails the call.
    return connection->lastError == SSL_ERROR_WANT_READ ? PLF_S_OK : PLF_E_FAIL;
}

tzResult plf_SSL_Send(plfSSLConnection* connection, const std::uint8_t* data, std::uint32_t length) {
    // SSL_write takes an int, so longer buffers are refused rather than cut.
    if (connection == nullptr || (data == nullptr && length > 0) || length > INT_MAX) {
        return PLF_E_FAIL;
    }
    if (length == 0) {
        return PLF_S_OK;
    }
    ERR_clear_error();
    const int written = SSL_write(connection->ssl, data, static_cast<int>(length));
    connection->lastError =
        written > 0 ? 0 : static_cast<std::uint32_t>(SSL_get_error(connection->ssl, written));
    // A short count fails the call, although records already produced have gone out through the
    // send callback.
    return written > 0 && static_cast<std::uint32_t>(written) == length ? PLF_S_OK : PLF_E_FAIL;
}

std::uint32_t* plf_SSL_GetStatus(plfSSLConnection* connection, std::uint32_t* out) {
    if (connection != nullptr && out != nullptr) {
        *out = connection->status;
    }
    // Answers out itself, also when nothing was copied.
    return out;
}

tzResult plf_SSL_IsSessionReused(plfSSLConnection* connection) {
    // SSL_session_reused answers 1 for a resumed handshake.
    return connection != nullptr && SSL_session_reused(connection->ssl) > 0 ? PLF_S_OK : PLF_E_FAIL;
}
