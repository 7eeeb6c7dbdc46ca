/*
 * Opens and tears down the per-request QoS connection whose top layer is the HTTP client layer.
 * FindAddress resolves through the address cache, outside the library mutex. Open builds the
 * context, pushes the layer, applies any nonzero limits and stores the context; only then does it
 * give the layer its listener and URL. Release detaches the listener before closing and passes the
 * last reference to the garbage collector. Layer reads the top layer back from the stored context,
 * so it is null whenever m_context is empty.
 */
#include "hivemesh/transport/net/nw_http_get_connection.h"

#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/platform/cp_address_cache.h"
#include "hivemesh/transport/platform/cp_qos.h"
#include "hivemesh/transport/platform/tz_garbage_collector.h"

bool nwCHttpGetConnection::FindAddress(const char* url, std::uint32_t* address) {
    nwHttpUrl parsed;
    *address = 0;
    return nwParseHttpUrl(url, parsed) &&
           cpCAddressCache::Instance().GetAddress(parsed.host.c_str(), parsed.port, address);
}

bool nwCHttpGetConnection::Open(const char* url, std::uint32_t address, nwHttpTarget target,
                                const Limits& limits, nwIHttpClientExEventListener* listener,
                                std::uint32_t context) {
    // Releasing first keeps a second Open from leaving the earlier connection open with its
    // listener attached.
    Release();
    tzSmartPtr made;
    if (!made.CreateInstance(CLSID_cpCQoSContext)) {
        return false;
    }
    auto* connection = made.As<tzIQoSContext>();
    // On failure here the context is closed but never stored, so it goes with `made` when Open
    // returns.
    if (tzFailed(connection->Create(1, QOSCTX_CONNECT_TIMEOUT | QOSCTX_IDLE_TIMEOUT, nullptr)) ||
        tzFailed(connection->PushLayer(CLSID_nwCHttpClientExLayer, 0))) {
        connection->Close();
        return false;
    }
    // A zero limit skips SetOption and keeps the value the context got from Create.
    if (limits.connectTimeoutSeconds != 0) {
        connection->SetOption(QOSOPT_CONNECT_TIMEOUT, &limits.connectTimeoutSeconds);
    }
    if (limits.idleLimitSeconds != 0) {
        connection->SetOption(QOSOPT_IDLE_LIMIT, &limits.idleLimitSeconds);
    }
    // The context is stored before SetURL, so a refused URL can be undone through Release, which
    // detaches the listener and closes it.
    m_context = made;
    tzIHttpClientExLayer* layer = Layer();
    layer->SetListener(listener, context);
    if (tzFailed(layer->SetURL(url, address, target))) {
        Release();
        return false;
    }
    return true;
}

tzIHttpClientExLayer* nwCHttpGetConnection::Layer() const {
    return m_context ? static_cast<tzIHttpClientExLayer*>(m_context.As<tzIQoSContext>()->GetTopLayer())
                     : nullptr;
}

void nwCHttpGetConnection::Release() {
    if (!m_context) {
        return;
    }
    // m_context is cleared before Close, so any call back into this object during Close finds it
    // not open.
    const tzSmartPtr connection = m_context;
    m_context = nullptr;
    auto* context = connection.As<tzIQoSContext>();
    // The listener is detached before Close, so the owner hears nothing from a connection it has
    // let go.
    static_cast<tzIHttpClientExLayer*>(context->GetTopLayer())->SetListener(nullptr, 0);
    context->Close();
    // Without a running transport no callback can be on the stack: the last reference may go at once.
    if (g_pQoS != nullptr) {
        // The local `connection` hands its reference to the collector, so the context outlives the
        // callback this may be running inside.
        tzCGarbageCollector::GetInstance()->DeferRelease(connection);
    }
}
