#pragma once

#include "hivemesh/transport/kernel/tz_object.h"
#include "hivemesh/transport/kernel/tz_string.h"
#include "hivemesh/transport/kernel/tz_unknown.h"
#include "hivemesh/transport/net/nw_application_stack.h"
#include "hivemesh/transport/net/nw_http_chunked_decoder.h"
#include "hivemesh/transport/net/nw_http_client_ex_event_listener.h"
#include "hivemesh/transport/net/nw_http_header_parser.h"
#include "hivemesh/transport/net/nw_http_request.h"
#include "hivemesh/transport/net/nw_http_url.h"

#include <cstdint>
#include <optional>
#include <string>

// The public face of the HTTP client layer. Results: NW_S_OK, or NW_E_FAIL where a line says so.
class tzIHttpClientExLayer : public tzIUnknown {
public:
    // The listener of the request and the context handed back in every call; (null, 0) detaches.
    virtual tzResult SetListener(nwIHttpClientExEventListener* listener, std::uint32_t context) = 0;
    // Parses the http or https URL, puts the TLS layer under this one for https (once per connection),
    // sets the Host header (with the port when it is not the scheme's own) and starts connecting to
    // `address`, the host's IPv4 address in network byte order. The caller found the address before it
    // took the library mutex (nwCHttpGetConnection::FindAddress): a resolution may take seconds, and the
    // library thread would stall for as long. `target` says how the URL's path goes into the request line.
    // Fails, changing nothing, for a null or unparsable URL or one without a host; fails without
    // connecting when the host's name is too long for the connection.
    virtual tzResult SetURL(const char* url, std::uint32_t address, nwHttpTarget target) = 0;
    // Add or replace a request header or query parameter; fails for a null or empty name or value.
    virtual tzResult SetHeader(const char* name, const char* value) = 0;
    virtual tzResult SetParam(const char* name, const char* value) = 0;
    // The response's status and Content-Length; 0 before a head was read (and 0 for no length).
    virtual tzResult GetStatusCode(std::uint32_t* out) = 0;
    virtual tzResult GetContentLength(std::uint64_t* out) = 0;
    // The value of the first response header whose name begins with `name` (without regard to case),
    // percent-decoded; fails for a null or empty name or no such header.
    virtual tzResult GetHeader(const char* name, tzCString* out) = 0;
    // The same value as it was received, not decoded (a Location is followed as the server wrote it).
    virtual tzResult GetReceivedHeader(const char* name, tzCString* out) = 0;
    // The whole response head as received; fails before one was read.
    virtual tzResult GetRequestPath(tzCString* out) = 0;
    // Sends the GET head. A layer sends one request: a second send writes nothing.
    virtual tzResult SendGET() = 0;
    // Sends the head of a multipart POST whose body has sizeHigh x 2^32 + sizeLow bytes; the body follows
    // with SendBody after each OnHttpClientExSendComplete, and the trailer goes out by itself once the
    // body is complete.
    virtual tzResult SendPOST(std::uint32_t sizeLow, std::uint32_t sizeHigh) = 0;
    // Sends POST body bytes as they are; fails for null data.
    virtual tzResult SendBody(const void* data, std::uint32_t length) = 0;
};

// An HTTP/1.1 client as the top layer of a connection (class id CLSID_nwCHttpClientExLayer): one GET or
// one multipart POST per layer, the response head parsed, the body streamed to the listener.
//
// Use: make the connection (tzIQoSContext::Create, options, PushLayer of this class on top), then
// SetListener, SetURL, headers and parameters, SendGET. A request sent before the connection is up waits
// in the connection, or for https in the TLS layer until its handshake completed.
//
// The listener hears, on the library thread:
// - OnHttpClientExConnected when the TCP connection is up (for https before the TLS handshake);
// - OnHttpClientExResponse once the head has arrived (bounded: a head that passes kMaxHeadBytes closes
//   the connection, which the listener hears as OnHttpClientExClosed);
// - OnHttpClientExReceiveData with the body in order: what a call does not consume is offered again at
//   once while calls consume some, and after a call that consumed nothing it comes back, followed by new
//   bytes, with the next read; a negative answer closes the connection. A chunked body is handed over
//   decoded; broken chunk framing closes the connection;
// - OnHttpClientExReceiveComplete when the body received reaches a positive Content-Length (again on
//   every later delivery), or once when a chunked body ended; without either the body ends with the
//   connection (OnHttpClientExClosed);
// - OnHttpClientExSendComplete on each writable event while a POST body is not complete;
// - OnHttpClientExClosed when the connection ended (the listener is detached then),
//   OnHttpClientExConnectTimeout, OnHttpClientExReceiveTimeout (the idle limit), OnHttpClientExHostUnreach.
// The layer retries nothing.
//
// Threads: as every layer (nw_application_stack.h); the owner calls the interface with the library mutex
// held.
class nwCHttpClientExLayer : public tzCObject<nwCApplicationStack, tzIHttpClientExLayer> {
public:
    // The largest response head accepted, as the request helper's.
    static constexpr std::uint32_t kMaxHeadBytes = 64 * 1024;

    nwCHttpClientExLayer();
    ~nwCHttpClientExLayer() override = default;

    // IID_nwIQoSNetStack only, from either base.
    tzResult QueryInterface(std::uint32_t interfaceId, void** out) override;

    tzResult SetListener(nwIHttpClientExEventListener* listener, std::uint32_t context) override;
    tzResult SetURL(const char* url, std::uint32_t address, nwHttpTarget target) override;
    tzResult SetHeader(const char* name, const char* value) override;
    tzResult SetParam(const char* name, const char* value) override;
    tzResult GetStatusCode(std::uint32_t* out) override;
    tzResult GetContentLength(std::uint64_t* out) override;
    tzResult GetHeader(const char* name, tzCString* out) override;
    tzResult GetReceivedHeader(const char* name, tzCString* out) override;
    tzResult GetRequestPath(tzCString* out) override;
    tzResult SendGET() override;
    tzResult SendPOST(std::uint32_t sizeLow, std::uint32_t sizeHigh) override;
    tzResult SendBody(const void* data, std::uint32_t length) override;

    // A new delivery from the connection begins: a listener that declined the body in the last one is
    // offered it again.
    std::int32_t OnReceive(const std::uint8_t* data, std::uint32_t length) override;
    bool OnConnected() override;
    bool OnHostUnreach() override;
    void OnClose() override;
    bool OnConnectTimeout() override;
    bool OnWritable() override;
    bool OnIdleTimeout() override;

protected:
    void RegisterHandlers() override;

private:
    static std::int32_t OnReceiveHandler(const std::uint8_t* data, std::uint32_t length, void* layer);
    std::int32_t ReceiveHead(const std::uint8_t* data, std::uint32_t length);
    std::int32_t ReceiveBody(const std::uint8_t* data, std::uint32_t length);
    std::int32_t ReceiveChunkedBody(const std::uint8_t* data, std::uint32_t length);
    // Offers body bytes to the listener and counts what it consumed: its answer, kept within `length`.
    std::int32_t OfferBody(const std::uint8_t* data, std::uint32_t length);

    void SendText(const tzCString& text);
    // Makes the listener call, when a listener is set.
    void Tell(void (nwIHttpClientExEventListener::*call)(std::uint32_t));

    nwIHttpClientExEventListener* m_listener = nullptr;
    std::uint32_t m_listenerContext = 0;
    nwCHttpRequest m_request;
    nwCHttpHeaderParser m_parser;
    std::string m_path; // the path of the last URL set, empty when it had none
    bool m_headReceived = false;
    bool m_trailerSent = false;
    std::optional<nwCHttpChunkedDecoder> m_chunked; // while the body comes in chunks
    bool m_declinedThisDelivery = false;            // the listener consumed nothing of the current delivery
    std::uint64_t m_bodyReceived = 0;
    std::uint64_t m_bodySent = 0;
    std::uint64_t m_postBodySize = 0;
};
