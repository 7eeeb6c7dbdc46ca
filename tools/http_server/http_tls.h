#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct ssl_ctx_st;
struct ssl_st;

namespace http_server {

// The TLS side of a server: its certificate chain and key. A server given one (Server::useTls) speaks
// HTTPS: each connection completes a TLS handshake before its request is read. It also notes the server
// name (SNI) that each client asked for.
class TlsServerContext {
public:
    // From PEM texts: the server's certificate (then any intermediates) and its private key. Nothing, with
    // a message in `error`, when either cannot be read or they do not belong together.
    static std::shared_ptr<TlsServerContext> fromPem(const std::string& certificateChainPem,
                                                     const std::string& keyPem, std::string& error);
    ~TlsServerContext();
    TlsServerContext(const TlsServerContext&) = delete;
    TlsServerContext& operator=(const TlsServerContext&) = delete;

    ssl_ctx_st* get() const { return ctx_; }

    // The server names of the handshakes so far, in order; an empty text for a client that sent none.
    std::vector<std::string> serverNames() const;

private:
    explicit TlsServerContext(ssl_ctx_st* ctx) : ctx_(ctx) {}
    static int onServerName(ssl_st* ssl, int* alert, void* context);

    ssl_ctx_st* ctx_;
    mutable std::mutex mutex_;
    std::vector<std::string> serverNames_;
};

} // namespace http_server
