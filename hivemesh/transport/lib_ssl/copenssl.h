#pragma once

#include "hivemesh/transport/kernel/tz_result.h"
#include "hivemesh/transport/platform/plf_socket.h"

#include <cstdint>

// The TLS glue of the transport over OpenSSL 3.0: the library's start and end for the process, a list of
// named certificates, and client-side TLS connections that run entirely through memory. A connection
// never touches a socket: the encrypted bytes it makes go out through the send callback, and the caller
// hands it the encrypted bytes it received, which it decrypts record by record.
//
// Trust: a connection verifies the server's chain against the system's default trust store and every
// named certificate, at most two certificates above the leaf, and the name it was made for: a host name
// must match a DNS name of the certificate (and goes out as SNI), an IPv4 or IPv6 literal must match an
// IP address of the certificate (and no SNI is sent). TLS 1.1 to 1.3 are allowed; at OpenSSL 3.0's default
// security level TLS 1.2 is the lowest that completes. The system's store is loaded once per library start,
// by its first connection, into a store that the later connections share.
//
// Every call that reads the TLS library's error first clears the thread's error queue, so that an error
// left over from another connection never fails a healthy one.
//
// Results are PLF_S_OK or PLF_E_FAIL; a null connection fails.
//
// Threads: the library thread (with the library mutex held) for everything. The process-wide state has
// no lock: it is written only while the library starts, after its thread's message loop ended, and (the
// shared trust store) by a connection made under the library mutex.

// What a connection reports in its status (plf_SSL_GetStatus), printed as TLS_STATUS in the layer's log.
inline constexpr std::uint32_t PLF_SSL_STATUS_NONE = 0;             // nothing to report
inline constexpr std::uint32_t PLF_SSL_STATUS_PROTOCOL_ERROR = 1;   // the handshake was refused
inline constexpr std::uint32_t PLF_SSL_STATUS_PROTOCOL_VERSION = 2; // a protocol_version alert was sent
inline constexpr std::uint32_t PLF_SSL_STATUS_NOT_VERIFIED = 4; // chain or name found unverified at the end

// The most plaintext one plf_SSL_OnReceiveData delivers.
inline constexpr std::uint32_t PLF_SSL_PLAINTEXT_CHUNK = 24576;

// The callbacks of a connection, each given `context` as its last argument. They run inside the glue
// call that made the bytes or completed the handshake.
struct plfSSLCallbacks {
    void* context = nullptr;
    // Encrypted bytes that must go to the peer, in order.
    void (*send)(const std::uint8_t* data, std::uint32_t length, void* context) = nullptr;
    // The handshake succeeded and the server was verified; called once.
    void (*handshakeComplete)(void* context) = nullptr;
    // Decrypted application bytes, at most PLF_SSL_PLAINTEXT_CHUNK at a time.
    void (*plaintext)(const std::uint8_t* data, std::uint32_t length, void* context) = nullptr;
};

// One client-side TLS connection; made by plf_SSL_Create, freed only by plf_SSL_Destroy.
struct plfSSLConnection;

// ---- The process ----

// Initialises OpenSSL and makes the memory BIO method of the connections. Always true.
bool plf_SSL_Initialize();

// Frees the trust store, the named certificates and the BIO method. OpenSSL itself stays initialised, so that
// the next library start can use it again (3.0 has no FIPS mode switch to reset, and OPENSSL_cleanup could
// not be undone). Always true.
bool plf_SSL_Cleanup();

// Reads the first certificate of the NUL-terminated PEM text and trusts it under `name` for every
// connection made from now on (also when the shared trust store was made already). PLF_E_FAIL when an
// argument is null or the text holds no certificate (nothing is added then). A name is kept whole, however
// long.
tzResult plf_SSL_AddCertificate(const char* name, const char* pemText);

// PLF_S_OK when a certificate was added under exactly that name.
tzResult plf_SSL_FindCertificate(plfSSLConnection* connection, const char* name);

// ---- One connection ----

// Makes a connection to `peer` that verifies the server as `hostName` (see Trust above). PLF_E_FAIL,
// writing nothing to *out, for a null or empty host name, missing callbacks, no BIO method (before
// plf_SSL_Initialize) or when OpenSSL cannot make its objects.
tzResult plf_SSL_Create(plfSSLConnection** out, const plfSSLCallbacks* callbacks, const cpAddress* peer,
                        const char* hostName);

// Frees the connection and its OpenSSL objects; nothing for null. Never called from inside one of the
// connection's own callbacks.
void plf_SSL_Destroy(plfSSLConnection* connection);

// Starts the handshake: the ClientHello leaves through the send callback before this returns.
tzResult plf_SSL_OnConnect(plfSSLConnection* connection);

// Feeds received bytes to the handshake. *consumed (when given) receives how many of them OpenSSL took:
// a record that is not whole yet is taken and kept inside OpenSSL; bytes after the handshake's last
// record are left. PLF_S_OK while more bytes are needed and once the handshake completed (the
// handshake-complete callback has run then); PLF_E_FAIL when the handshake failed (see the status).
tzResult plf_SSL_OnReceiveHandShake(plfSSLConnection* connection, const std::uint8_t* data,
                                    std::uint32_t length, std::uint32_t* consumed);

// Feeds received bytes to the record layer: one record is decrypted and its plaintext (if any) handed to
// the plaintext callback. *consumed as above. PLF_S_OK after plaintext and while more bytes are needed;
// PLF_E_FAIL for a broken record, an alert or the peer's close.
tzResult plf_SSL_OnReceiveData(plfSSLConnection* connection, const std::uint8_t* data, std::uint32_t length,
                               std::uint32_t* consumed);

// Encrypts the bytes; the records leave through the send callback before this returns. PLF_S_OK when all
// of them were taken (also for none).
tzResult plf_SSL_Send(plfSSLConnection* connection, const std::uint8_t* data, std::uint32_t length);

// Copies the connection's status (PLF_SSL_STATUS_*) into *out and returns `out`; for a null connection
// *out is left alone.
std::uint32_t* plf_SSL_GetStatus(plfSSLConnection* connection, std::uint32_t* out);

// PLF_S_OK when the handshake resumed a saved session. No sessions are saved, so a connection answers
// PLF_E_FAIL; kept for callers that ask.
tzResult plf_SSL_IsSessionReused(plfSSLConnection* connection);
