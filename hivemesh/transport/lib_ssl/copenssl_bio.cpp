/*
 * Implements a BIO method with no buffers of its own. Writes go straight to the connection's send
 * callback, and reads come from the input window that a receive call opens on the connection. Each
 * BIO finds its connection through the callback argument that AttachBios sets. A read that finds
 * the window empty raises the retry flag, which OpenSSL reports as SSL_ERROR_WANT_READ; a
 * handshake or record that needs more bytes therefore pauses until the next receive call.
 */
#include "hivemesh/transport/lib_ssl/copenssl_bio.h"

#include "hivemesh/transport/lib_ssl/copenssl_connection.h"

#include <algorithm>
#include <cstring>
#include <openssl/err.h>

namespace {

constexpr char kBioMethodName[] = "tesvar BIO";

plfSSLConnection* ConnectionOf(BIO* bio) {
    return reinterpret_cast<plfSSLConnection*>(BIO_get_callback_arg(bio));
}

int BioWrite(BIO* bio, const char* data, int length) {
    // Writes finish at once, so retry state left by an earlier read is cleared first.
    BIO_clear_retry_flags(bio);
    if (data == nullptr) {
        ERR_raise(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
        return -1;
    }
    plfSSLConnection* connection = ConnectionOf(bio);
    if (length > 0 && connection != nullptr) {
        connection->callbacks.send(reinterpret_cast<const std::uint8_t*>(data),
                                   static_cast<std::uint32_t>(length), connection->callbacks.context);
    }
    // The whole length is reported as written, so OpenSSL never has to retry a write.
    return length;
}

int BioRead(BIO* bio, char* buffer, int size) {
    BIO_clear_retry_flags(bio);
    plfSSLConnection* connection = ConnectionOf(bio);
    if (connection != nullptr && connection->input != nullptr && size > 0) {
        // Example: a 100-byte window with 30 bytes taken copies 5 for a 5-byte request, moving
        // taken to 35; a 200-byte request then gets the remaining 65.
        const std::uint32_t count =
            std::min(connection->inputLength - connection->inputTaken, static_cast<std::uint32_t>(size));
        if (count > 0) {
            std::memcpy(buffer, connection->input + connection->inputTaken, count);
            connection->inputTaken += count;
            return static_cast<int>(count);
        }
    }
    // Nothing received is left in this call: OpenSSL keeps what it has and asks again with the next bytes.
    BIO_set_retry_read(bio);
    return -1;
}

int BioPuts(BIO* bio, const char* text) {
    return BioWrite(bio, text, text != nullptr ? static_cast<int>(std::strlen(text)) : 0);
}

long BioCtrl(BIO* bio, int command, long number, void*) {
    switch (command) {
    case BIO_CTRL_GET_CLOSE:
        return BIO_get_shutdown(bio);
    case BIO_CTRL_SET_CLOSE:
        BIO_set_shutdown(bio, static_cast<int>(number));
        return 1;
    // Flush has nothing to push, since every write was already delivered.
    case BIO_CTRL_FLUSH:
    case BIO_CTRL_DUP:
        return 1;
    default: // BIO_CTRL_RESET, BIO_CTRL_PENDING and every command a memory transport has no answer for
        return 0;
    }
}

int BioCreate(BIO* bio) {
    BIO_set_shutdown(bio, 1);
    // OpenSSL refuses reads and writes on a BIO that is not marked initialised.
    BIO_set_init(bio, 1);
    return 1;
}

// Nothing to free: the connection behind the callback argument is owned elsewhere.
int BioDestroy(BIO*) {
    return 1;
}

} // namespace

// The caller owns the returned method; plf_SSL_Cleanup frees it.
BIO_METHOD* plf_SSL_NewBioMethod() {
    BIO_METHOD* method = BIO_meth_new(0, kBioMethodName);
    if (method == nullptr) {
        return nullptr;
    }
    BIO_meth_set_write(method, BioWrite);
    BIO_meth_set_read(method, BioRead);
    BIO_meth_set_puts(method, BioPuts);
    BIO_meth_set_ctrl(method, BioCtrl);
    BIO_meth_set_create(method, BioCreate);
    BIO_meth_set_destroy(method, BioDestroy);
    return method;
}
