/*
 * Implements the HTTP client layer. SetURL parses the URL, adds the TLS layer for https, sets the
 * Host header and starts connecting; SendGET and SendPOST then build the request head with
 * m_request and send it. Each delivery passes through OnReceive, which clears the declined flag,
 * to OnReceiveHandler. That handler feeds ReceiveHead until the blank line ending the head is
 * found, then ReceiveBody or ReceiveChunkedBody, which hand bytes to the listener through
 * OfferBody. Connection events become listener calls through Tell, and OnWritable drives a POST
 * body and then its trailer.
 */
#include "hivemesh/transport/net/nw_http_client_ex_layer.h"

#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/net/nw_http_url.h"
#include "hivemesh/transport/platform/plf_net.h"
#include "hivemesh/transport/platform/ut_log.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// The blank line that ends a response head.
constexpr std::string_view kHeadEnd = "\r\n\r\n";

// Null and "" both count as empty, so callers reject either without passing it on.
bool IsEmpty(const char* text) {
    return text == nullptr || *text == '\0';
}

} // namespace

nwCHttpClientExLayer::nwCHttpClientExLayer() {
    // Called from the constructor, this resolves to this class's RegisterHandlers, not an override
    // further down.
    RegisterHandlers();
}

tzResult nwCHttpClientExLayer::QueryInterface(std::uint32_t interfaceId, void** out) {
    return QueryNetStack(interfaceId, out);
}

void nwCHttpClientExLayer::RegisterHandlers() {
    // `this` comes back as the handler's `layer` argument, which OnReceiveHandler casts back to
    // this class.
    Dispatcher().RegisterRawHandler(&nwCHttpClientExLayer::OnReceiveHandler, this);
}

// ---- The request ----

tzResult nwCHttpClientExLayer::SetListener(nwIHttpClientExEventListener* listener, std::uint32_t context) {
    m_listener = listener;
    m_listenerContext = context;
    return NW_S_OK;
}

tzResult nwCHttpClientExLayer::SetURL(const char* url, std::uint32_t address, nwHttpTarget target) {
    nwHttpUrl parsed;
    // Every failure up to here returns before any state of the layer or the connection is touched.
    if (IsEmpty(url) || !nwParseHttpUrl(url, parsed) || parsed.host.empty()) {
        return NW_E_FAIL;
    }
    ut_LogPrintf("[SDK]nwCHttpClientExLayer::SetURL(url=%s)", url);
    ut_LogPrintf("[SDK]nwCHttpClientExLayer::SetURL(IP=%s, Port=%d)", plf_Net_DottedAddress(address).c_str(),
                 parsed.port);
    tzIQoSContext* context = Context();
    if (context == nullptr || tzFailed(context->SetHostName(parsed.host.c_str()))) {
        return NW_E_FAIL;
    }
    tzIUnknown* secure = nullptr;
    // The TLS layer is pushed only when the connection has none, so a second SetURL on the same
    // connection adds no second one.
    if (parsed.scheme == NW_HTTP_SCHEME_HTTPS &&
        tzFailed(context->FindLayer(CLSID_nwCSecureSocketClientLayer, &secure))) {
        context->PushLayer(CLSID_nwCSecureSocketClientLayer, 1);
    }
    // A target as sent replaces the path, query included.
    const bool asSent = target == nwHttpTarget::AsSent;
    // With a target as sent, m_path is empty and the request carries the target itself; otherwise
    // the parsed path goes into the request line and no target as sent is kept.
    m_path = asSent ? std::string() : parsed.path;
    m_request.SetTargetAsSent(asSent ? nwRequestTargetAsSent(parsed.path) : std::string());
    m_request.SetHeader("Host", nwHostHeaderValue(parsed).c_str());
    // Writable events are turned off until SendPOST sets the flag again, the only place in this
    // file that does.
    context->RemoveFlags(QOSCTX_WRITABLE);
    const cpAddress peer{address, parsed.port};
    context->SetPeerAddress(peer);
    context->Connect(peer);
    return NW_S_OK;
}

tzResult nwCHttpClientExLayer::SetHeader(const char* name, const char* value) {
    if (IsEmpty(name) || IsEmpty(value)) {
        return NW_E_FAIL;
    }
    m_request.SetHeader(name, value);
    return NW_S_OK;
}

tzResult nwCHttpClientExLayer::SetParam(const char* name, const char* value) {
    if (IsEmpty(name) || IsEmpty(value)) {
        return NW_E_FAIL;
    }
    m_request.SetParam(name, value);
    return NW_S_OK;
}

tzResult nwCHttpClientExLayer::SendGET() {
    // The builder takes the request line as a header named by the method, with the path (empty for
    // a target as sent) as its value.
    m_request.SetHeader("GET", m_path.c_str());
    tzCString head;
    // Nothing is sent when Build returns false, yet the result is NW_S_OK either way.
    if (m_request.Build(nwCHttpRequestHeaderBuilder::KIND_GET, &head)) {
        SendText(head);
    }
    return NW_S_OK;
}

tzResult nwCHttpClientExLayer::SendPOST(std::uint32_t sizeLow, std::uint32_t sizeHigh) {
    // For example, sizeHigh 1 and sizeLow 5 give 4294967301 bytes.
    m_postBodySize = std::uint64_t{sizeHigh} << 32 | sizeLow;
    m_request.SetHeader("POST", m_path.c_str());
    m_request.SetBodySize(m_postBodySize);
    tzCString head;
    if (m_request.Build(nwCHttpRequestHeaderBuilder::KIND_POST, &head)) {
        // Writable is enabled before the head goes out so that OnWritable can ask for the body.
        AddFlags(QOSCTX_WRITABLE);
        SendText(head);
    }
    return NW_S_OK;
}

tzResult nwCHttpClientExLayer::SendBody(const void* data, std::uint32_t length) {
    if (data == nullptr) {
        return NW_E_FAIL;
    }
    // The counter grows by `length` as given, and OnWritable compares it with m_postBodySize to
    // decide when the trailer is due.
    m_bodySent += length;
    SendBytes(static_cast<const std::uint8_t*>(data), length);
    return NW_S_OK;
}

void nwCHttpClientExLayer::SendText(const tzCString& text) {
    // Exactly GetLength bytes are sent, without a terminating zero.
    SendBytes(reinterpret_cast<const std::uint8_t*>(text.GetBuffer()), text.GetLength());
}

// ---- The response ----

tzResult nwCHttpClientExLayer::GetStatusCode(std::uint32_t* out) {
    // A null `out` is skipped and the call still succeeds.
    if (out != nullptr) {
        *out = m_parser.GetStatusCode();
    }
    return NW_S_OK;
}

tzResult nwCHttpClientExLayer::GetContentLength(std::uint64_t* out) {
    if (out != nullptr) {
        *out = m_parser.GetContentLength();
    }
    return NW_S_OK;
}

tzResult nwCHttpClientExLayer::GetHeader(const char* name, tzCString* out) {
    // An empty name never reaches the parser and ends in NW_E_FAIL.
    const char* value = IsEmpty(name) ? nullptr : m_parser.GetHeaderValue(name);
    if (value == nullptr || out == nullptr) {
        return NW_E_FAIL;
    }
    *out = value;
    return NW_S_OK;
}

tzResult nwCHttpClientExLayer::GetReceivedHeader(const char* name, tzCString* out) {
    // Unlike GetHeader, this hands back the entry's `received` form, the text before decoding.
    const nwCHttpHeaderParser::Entry* entry = IsEmpty(name) ? nullptr : m_parser.FindHeader(name);
    if (entry == nullptr || out == nullptr) {
        return NW_E_FAIL;
    }
    *out = entry->received.c_str();
    return NW_S_OK;
}

tzResult nwCHttpClientExLayer::GetRequestPath(tzCString* out) {
    // The text returned is the parser's whole head; it counts only once m_headReceived is set.
    const char* head = m_parser.GetHeadText();
    if (!m_headReceived || head == nullptr || out == nullptr) {
        return NW_E_FAIL;
    }
    *out = head;
    return NW_S_OK;
}

std::int32_t nwCHttpClientExLayer::OnReceive(const std::uint8_t* data, std::uint32_t length) {
    // Each delivery starts with the listener not yet having declined any of it.
    m_declinedThisDelivery = false;
    return nwCApplicationStack::OnReceive(data, length);
}

std::int32_t nwCHttpClientExLayer::OnReceiveHandler(const std::uint8_t* data, std::uint32_t length,
                                                    void* layer) {
    // `layer` is the `this` registered in RegisterHandlers.
    auto* self = static_cast<nwCHttpClientExLayer*>(layer);
    if (!self->m_headReceived) {
        return self->ReceiveHead(data, length);
    }
    // m_chunked is engaged only when the parsed head announced a chunked body.
    return self->m_chunked ? self->ReceiveChunkedBody(data, length) : self->ReceiveBody(data, length);
}

std::int32_t nwCHttpClientExLayer::ReceiveHead(const std::uint8_t* data, std::uint32_t length) {
    const std::string_view received(reinterpret_cast<const char*>(data), length);
    const std::size_t end = received.find(kHeadEnd);
    // For example, 100 bytes with the blank line at offset 60 give a head of 64 bytes; with no
    // blank line found, all 100 count against the limit.
    const std::size_t headLength = end == std::string_view::npos ? length : end + kHeadEnd.size();
    // Refused as soon as it is known to be too long: a peer never makes the connection keep more.
    if (headLength > kMaxHeadBytes) {
        ut_LogPrintf("[SDK,ERROR]nwCHttpClientExLayer::OnReceiveHandler() - response head over %u bytes",
                     kMaxHeadBytes);
        return -1;
    }
    if (end == std::string_view::npos) {
        // No end yet: nothing of the partial head is consumed.
        return 0;
    }
    // Set before parsing and before the listener call, so any later handler call is routed to the
    // body.
    m_headReceived = true;
    m_parser.Parse(data, static_cast<std::uint32_t>(headLength));
    if (m_parser.IsChunked()) {
        m_chunked.emplace();
    }
    Tell(&nwIHttpClientExEventListener::OnHttpClientExResponse);
    // Only the head's bytes are consumed here; body bytes behind it in the same delivery are left
    // for a later handler call.
    return static_cast<std::int32_t>(headLength);
}

std::int32_t nwCHttpClientExLayer::OfferBody(const std::uint8_t* data, std::uint32_t length) {
    // There is no null check here: both callers test m_listener first.
    const std::int32_t consumed = m_listener->OnHttpClientExReceiveData(m_listenerContext, data, length);
    if (consumed < 0) {
        return consumed;
    }
    // A listener that claims more than it was given is clamped, e.g. 500 claimed of 300 counts as
    // 300.
    const std::uint32_t taken = std::min(static_cast<std::uint32_t>(consumed), length);
    m_bodyReceived += taken;
    if (taken == 0) {
        // Any zero answer marks the delivery, so the chunked loop stops offering data until the
        // next OnReceive.
        m_declinedThisDelivery = true;
    }
    return static_cast<std::int32_t>(taken);
}

std::int32_t nwCHttpClientExLayer::ReceiveBody(const std::uint8_t* data, std::uint32_t length) {
    if (m_listener == nullptr) {
        // Without a listener nothing is consumed.
        return 0;
    }
    const std::int32_t consumed = OfferBody(data, length);
    const std::uint64_t contentLength = m_parser.GetContentLength();
    // A Content-Length of 0 never completes here, and once the count reaches the length every
    // later delivery reports completion again.
    if (consumed >= 0 && contentLength > 0 && m_bodyReceived >= contentLength) {
        Tell(&nwIHttpClientExEventListener::OnHttpClientExReceiveComplete);
    }
    return consumed;
}

std::int32_t nwCHttpClientExLayer::ReceiveChunkedBody(const std::uint8_t* data, std::uint32_t length) {
    if (m_listener == nullptr || m_chunked->Done()) {
        // What follows the body's end is not read.
        return m_chunked->Done() ? static_cast<std::int32_t>(length) : 0;
    }
    std::uint32_t consumed = 0;
    // The listener is checked on every round, since a listener call may have detached it.
    while (m_listener != nullptr) {
        const nwCHttpChunkedDecoder::Step step = m_chunked->Next(data + consumed, length - consumed);
        // Framing bytes are counted as consumed even when the data behind them is not taken.
        consumed += step.framing;
        switch (step.result) {
        case nwCHttpChunkedDecoder::Result::Malformed:
            ut_LogWrite("[SDK,ERROR]nwCHttpClientExLayer::OnReceiveHandler() - malformed chunked body");
            return -1;
        case nwCHttpChunkedDecoder::Result::NeedMore:
            return static_cast<std::int32_t>(consumed);
        case nwCHttpChunkedDecoder::Result::Done:
            Tell(&nwIHttpClientExEventListener::OnHttpClientExReceiveComplete);
            return static_cast<std::int32_t>(consumed);
        case nwCHttpChunkedDecoder::Result::Data:
            break;
        }
        // Data the listener declined in this delivery waits for the next one, behind new bytes.
        if (m_declinedThisDelivery) {
            return static_cast<std::int32_t>(consumed);
        }
        const std::int32_t taken = OfferBody(data + consumed, step.available);
        if (taken < 0) {
            return taken;
        }
        // The decoder learns how much of the chunk was taken; e.g. 2 of 5 available bytes leaves 3
        // for the next Next call.
        m_chunked->DataConsumed(static_cast<std::uint32_t>(taken));
        consumed += static_cast<std::uint32_t>(taken);
        // A zero answer ends this delivery.
        if (taken == 0) {
            return static_cast<std::int32_t>(consumed);
        }
    }
    return static_cast<std::int32_t>(consumed);
}

// ---- Connection changes ----

bool nwCHttpClientExLayer::OnConnected() {
    Tell(&nwIHttpClientExEventListener::OnHttpClientExConnected);
    return true;
}

bool nwCHttpClientExLayer::OnHostUnreach() {
    Tell(&nwIHttpClientExEventListener::OnHttpClientExHostUnreach);
    return true;
}

void nwCHttpClientExLayer::OnClose() {
    Tell(&nwIHttpClientExEventListener::OnHttpClientExClosed);
    // The listener is detached right after it hears of the close, so no later event reaches it.
    SetListener(nullptr, 0);
}

bool nwCHttpClientExLayer::OnConnectTimeout() {
    Tell(&nwIHttpClientExEventListener::OnHttpClientExConnectTimeout);
    return true;
}

bool nwCHttpClientExLayer::OnIdleTimeout() {
    // The idle limit is reported as a receive time-out.
    Tell(&nwIHttpClientExEventListener::OnHttpClientExReceiveTimeout);
    return true;
}

bool nwCHttpClientExLayer::OnWritable() {
    // With no POST size set, every writable event is reported as OnHttpClientExSendComplete.
    if (m_postBodySize != 0 && m_bodySent >= m_postBodySize) {
        if (!m_trailerSent) {
            tzCString trailer;
            m_request.BuildTrailer(&trailer);
            if (trailer.GetLength() > 0) {
                // The trailer goes out once; if BuildTrailer yields nothing, a later writable
                // event tries again.
                m_trailerSent = true;
                // Writable is turned off so that no further writable events follow the trailer.
                RemoveFlags(QOSCTX_WRITABLE);
                SendText(trailer);
            }
        }
    } else {
        Tell(&nwIHttpClientExEventListener::OnHttpClientExSendComplete);
    }
    return true;
}

void nwCHttpClientExLayer::Tell(void (nwIHttpClientExEventListener::*call)(std::uint32_t)) {
    // Every listener call goes through here and is dropped while no listener is set.
    if (m_listener != nullptr) {
        (m_listener->*call)(m_listenerContext);
    }
}
