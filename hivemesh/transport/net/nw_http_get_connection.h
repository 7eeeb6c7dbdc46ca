#pragma once

#include "hivemesh/transport/kernel/tz_smart_ptr.h"
#include "hivemesh/transport/net/nw_http_client_ex_event_listener.h"
#include "hivemesh/transport/net/nw_http_client_ex_layer.h"

#include <cstdint>

// The connection of one request of the transport's own HTTP client: a connection context of its own (no
// bandwidth limit; connect time-out and idle limit reported to the layers) with an HTTP client layer on
// top whose listener is the owner. The HTTP downloader's requests and the sessions that run a request over
// the transport each hold one.
//
//     std::uint32_t address = 0;
//     const bool found = nwCHttpGetConnection::FindAddress(url, &address); // before the library mutex
//     ...                     // take the library mutex
//     if (found && connection.Open(url, address, nwHttpTarget::Encoded, {.idleLimitSeconds = 5}, this,
//                                  context))
//         connection.Layer()->SendGET();
//     ...                     // the layer calls the listener on the library thread
//     connection.Release();   // also from inside one of those calls
//
// Threads: FindAddress on any thread, without the library mutex wherever the caller can (a resolution may
// take seconds, and every socket event and timer of the library waits for the mutex meanwhile); the library
// thread, or a thread that holds the library mutex, for every other call (the destructor included while
// the connection is open). Needs the transport of a library start (g_pQoS).
class nwCHttpGetConnection {
public:
    struct Limits {
        std::uint32_t connectTimeoutSeconds = 0; // 0 keeps the connection's default
        std::uint32_t idleLimitSeconds = 0;      // 0 keeps the connection's default
    };

    nwCHttpGetConnection() = default;
    ~nwCHttpGetConnection() { Release(); }
    nwCHttpGetConnection(const nwCHttpGetConnection&) = delete;
    nwCHttpGetConnection& operator=(const nwCHttpGetConnection&) = delete;

    // The address to connect to for the URL's host and port, through the address cache (which resolves
    // the host when it has no fresh address for it). False for a URL that is not http or https, or a host
    // that gives no address.
    static bool FindAddress(const char* url, std::uint32_t* address);

    // Makes the connection and its HTTP client layer, gives the layer the listener and the URL, which
    // starts connecting to `address` (from FindAddress). False when the connection or layer cannot be made
    // or the layer refuses the URL; nothing stays open then and the listener hears nothing. An open
    // connection is released first.
    bool Open(const char* url, std::uint32_t address, nwHttpTarget target, const Limits& limits,
              nwIHttpClientExEventListener* listener, std::uint32_t context);

    // The request's layer; null when not open.
    tzIHttpClientExLayer* Layer() const;
    bool IsOpen() const { return static_cast<bool>(m_context); }

    // Detaches the listener and closes the connection (a closing one is left to finish); the connection
    // itself goes a few seconds later through the garbage collector, since this is often called from
    // inside one of its own callbacks. Nothing when not open.
    void Release();

private:
    tzSmartPtr m_context;
};
