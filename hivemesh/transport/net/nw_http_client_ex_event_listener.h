#pragma once

#include <cstdint>

// The listener through which the outcome of one HTTP request reaches its owner. The caller invokes the
// operations on its own thread without taking a lock; `context` is the value the owner gave the caller.
// The declaration order of the operations is part of the contract: every download session derives from
// this interface and is called through it.
class nwIHttpClientExEventListener {
public:
    // The request is being sent (or, for a TCP client, the connection is up).
    virtual void OnHttpClientExConnected(std::uint32_t context) = 0;
    // The response head was read; status, length and headers can be asked for.
    virtual void OnHttpClientExResponse(std::uint32_t context) = 0;
    // Body bytes in order; returns how many of them were consumed (0 to length).
    virtual std::int32_t OnHttpClientExReceiveData(std::uint32_t context, const std::uint8_t* data,
                                                   std::uint32_t length) = 0;
    // The body reached its announced Content-Length.
    virtual void OnHttpClientExReceiveComplete(std::uint32_t context) = 0;
    // The connection can take more bytes of a request body.
    virtual void OnHttpClientExSendComplete(std::uint32_t context) = 0;
    // The request ended without a complete body.
    virtual void OnHttpClientExClosed(std::uint32_t context) = 0;
    // The connect time-out elapsed.
    virtual void OnHttpClientExConnectTimeout(std::uint32_t context) = 0;
    // The transfer stalled, or the body ended before its announced length.
    virtual void OnHttpClientExReceiveTimeout(std::uint32_t context) = 0;
    // The host could not be reached.
    virtual void OnHttpClientExHostUnreach(std::uint32_t context) = 0;

    virtual ~nwIHttpClientExEventListener() = default;
};
