#pragma once

#include "hivemesh/transport/lib_ssl/copenssl.h"

#include <cstdint>
#include <openssl/ssl.h>

// The record of one TLS connection, shared by the glue's connection calls and its BIO callbacks, which
// find it through the BIOs' callback argument.
struct plfSSLConnection {
    plfSSLCallbacks callbacks;
    cpAddress peer;
    SSL* ssl = nullptr;
    SSL_CTX* ctx = nullptr; // each connection has a context of its own

    // The received bytes of the receive call under way, and how many of them OpenSSL has taken; empty
    // outside a receive call.
    const std::uint8_t* input = nullptr;
    std::uint32_t inputLength = 0;
    std::uint32_t inputTaken = 0;

    std::uint32_t status = PLF_SSL_STATUS_NONE;
    std::uint32_t lastError = 0; // SSL_get_error of the last failed OpenSSL call; 0 after a success
};
