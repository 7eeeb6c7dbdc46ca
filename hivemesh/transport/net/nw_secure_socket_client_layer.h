#pragma once

#include "hivemesh/transport/kernel/tz_object.h"
#include "hivemesh/transport/kernel/tz_unknown.h"
#include "hivemesh/transport/lib_ssl/copenssl.h"
#include "hivemesh/transport/net/nw_application_stack.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

// The public face of the TLS client layer: nothing beyond the kernel's four operations.
class tzISecureSocketClientLayer : public tzIUnknown {};

// The TLS client of a connection (class id CLSID_nwCSecureSocketClientLayer): the bottom layer of its
// connection, pushed there by the HTTP client layer for https. When the TCP connection is up it starts a
// TLS connection of the glue (copenssl.h) for the connection's host name and peer; it encrypts what the
// layers above send and hands them the decrypted bytes.
//
// - Bytes sent from above before the handshake completed wait in a queue and leave, in order, as soon as
//   it completes; later ones are encrypted at once.
// - Received bytes go to the handshake, then to the record layer, record by record; a record not whole
//   yet is taken and completed by the next bytes.
// - Plaintext that the layer above does not consume is held and offered again, in front of the next
//   plaintext.
// - A failed handshake start, handshake step or record closes the connection (with a log line that names
//   TLS_STATUS); nothing is handed up after a failed handshake. The layer above refusing plaintext (a
//   negative answer) closes it too.
// - The TLS connection is never destroyed while a glue call for it is on the stack: a close raised from
//   inside one of its callbacks (the layer above closing while it consumes plaintext) is carried out when
//   the outermost glue call returns.
//
// Threads: as every layer (nw_application_stack.h).
class nwCSecureSocketClientLayer : public tzCObject<nwCApplicationStack, tzISecureSocketClientLayer> {
public:
    nwCSecureSocketClientLayer();
    ~nwCSecureSocketClientLayer() override = default;

    // IID_nwIQoSNetStack only, from either base.
    tzResult QueryInterface(std::uint32_t interfaceId, void** out) override;

    // Bytes from the layer above: encrypted at once after the handshake, queued (copied) before it.
    void Send(const nwPacket* packet) override;
    // Makes the TLS connection and starts the handshake; false (and the connection closes) when either
    // fails, so the layers above are not told of a connection that cannot carry their bytes.
    bool OnConnected() override;
    // The TLS connection goes (see the deferral above).
    void OnClose() override;
    // With the handshake complete and a send queued, the oldest leaves and the event goes no further.
    bool OnWritable() override;

protected:
    void RegisterHandlers() override;

private:
    struct ConnectionDelete {
        void operator()(plfSSLConnection* connection) const { plf_SSL_Destroy(connection); }
    };

    // Marks a glue call for the connection as running, for its lifetime.
    class GlueCall {
    public:
        explicit GlueCall(nwCSecureSocketClientLayer& layer) : m_layer(layer) { ++m_layer.m_glueDepth; }
        ~GlueCall() { m_layer.EndGlueCall(); }
        GlueCall(const GlueCall&) = delete;
        GlueCall& operator=(const GlueCall&) = delete;

    private:
        nwCSecureSocketClientLayer& m_layer;
    };

    // The received bytes: consumed count, 0 after a failure (the connection then closes), -1 without a
    // TLS connection.
    static std::int32_t OnReceiveHandler(const std::uint8_t* data, std::uint32_t length, void* layer);
    std::int32_t Receive(const std::uint8_t* data, std::uint32_t length);

    // The TLS connection's callbacks.
    static void SendDownCallback(const std::uint8_t* data, std::uint32_t length, void* layer);
    static void HandshakeCompleteCallback(void* layer);
    static void PlaintextUpCallback(const std::uint8_t* data, std::uint32_t length, void* layer);

    // Encrypts one queued send and drops it.
    void WriteOldestPending();
    void EndGlueCall();
    std::uint32_t Status() const;

    std::unique_ptr<plfSSLConnection, ConnectionDelete> m_connection; // from OnConnected until the close
    bool m_handshakeComplete = false;
    std::deque<std::vector<std::uint8_t>>
        m_pending;                    // copies of sends made before the handshake, oldest first
    std::vector<std::uint8_t> m_held; // plaintext the layer above has not consumed
    int m_glueDepth = 0;              // glue calls for the connection on the stack
    bool m_closeRequested = false;    // a close came while one was
};
