#pragma once

#include "tests/support/test_certificates.h"

#include <optional>
#include <string>
#include <string_view>

struct ssl_st;
struct ssl_ctx_st;
struct bio_st;

namespace test_support {

// The server side of a TLS connection, run by OpenSSL through memory so that a test moves every byte
// between it and the code under test by hand: what the client sent goes in with Feed, what the server
// answers comes out of it, split or joined however the test likes.
class TlsMemoryServer {
public:
    struct Options {
        TestCertificate certificate;
        // The protocol versions it speaks (TLS1_VERSION and so on); 0 leaves OpenSSL's default.
        int minVersion = 0;
        int maxVersion = 0;
    };

    explicit TlsMemoryServer(const Options& options);
    ~TlsMemoryServer();
    TlsMemoryServer(const TlsMemoryServer&) = delete;
    TlsMemoryServer& operator=(const TlsMemoryServer&) = delete;

    // Takes bytes from the client, runs the handshake or reads application data (kept in received()),
    // and returns every byte the server has to send back.
    std::string Feed(std::string_view fromClient);
    // Encrypts application data for the client.
    std::string Send(std::string_view plaintext);
    // The close_notify alert that ends the connection in order.
    std::string Shutdown();

    bool HandshakeDone() const;
    // Whether the handshake failed on the server's side.
    bool Failed() const { return failed_; }
    const std::string& received() const { return received_; }
    // The server name the client asked for; nothing when its hello carried none (or none came yet).
    const std::optional<std::string>& serverName() const { return serverName_; }

private:
    static int OnServerName(ssl_st* ssl, int* alert, void* server);
    std::string TakeOutput();

    ssl_ctx_st* ctx_ = nullptr;
    ssl_st* ssl_ = nullptr;
    bio_st* input_ = nullptr;  // what the client sent, for the server to read
    bio_st* output_ = nullptr; // what the server wrote, for the test to take
    bool failed_ = false;
    std::string received_;
    std::optional<std::string> serverName_;
};

} // namespace test_support
