/*
 * Implements the local-engine client layer. Each sender turns a request into a frame through the
 * encoders of nw_cdn_engine_requests.h and passes it to SendBytes; frames that failed to encode
 * are dropped. Received frames of group NW_GROUP_LOCAL_ENGINE reach static handlers registered on
 * the dispatcher, each given the layer as context. A handler decodes its body and, on failure,
 * marks the layer refused and stops the dispatcher, which OnReceive turns into -1. Otherwise it
 * forwards the decoded values to the listener when one is set. The listener, its context and the
 * refused flag are the layer's only state.
 */
#include "hivemesh/transport/net/nw_cdn_local_client_layer.h"

#include "hivemesh/transport/net/nw_cdn_engine_reports.h"
#include "hivemesh/transport/net/nw_cdn_engine_requests.h"
#include "hivemesh/transport/platform/ut_log.h"

#include <vector>

// Every handler is registered here with `this` as its context, which the static handlers cast back
// to the layer.
nwCCDNLocalClientLayer::nwCCDNLocalClientLayer() {
    RegisterHandlers();
}

tzResult nwCCDNLocalClientLayer::QueryInterface(std::uint32_t interfaceId, void** out) {
    return QueryNetStack(interfaceId, out);
}

void nwCCDNLocalClientLayer::RegisterHandlers() {
    using Listener = nwICDNLocalClientEventListener;
    // Eight of the engine's messages share one shape: decode a fixed record, then hand its address
    // to one listener operation. For each of them, RegisterRecord instantiates OnRecord. The
    // network-lost and network-restored notices share one record type and decoder and differ only
    // in the listener call.
    RegisterRecord<CDNLC_JOB_STARTED, nwCDNJobStarted, &nwDecodeJobStarted,
                   &Listener::OnCDNLocalClientJobStarted>();
    // Progress is registered by hand because its decoder also fills a list of entries, which does
    // not fit the Decoder signature that RegisterRecord takes.
    Dispatcher().RegisterHandler(NW_GROUP_LOCAL_ENGINE, CDNLC_JOB_PROGRESS, &OnJobProgress, this);
    RegisterRecord<CDNLC_JOB_COMPLETED, nwCDNJobCompleted, &nwDecodeJobCompleted,
                   &Listener::OnCDNLocalClientJobCompleted>();
    RegisterRecord<CDNLC_FILE_COMPLETED, nwCDNFileCompleted, &nwDecodeFileCompleted,
                   &Listener::OnCDNLocalClientFileCompleted>();
    RegisterRecord<CDNLC_JOB_ERROR, nwCDNJobError, &nwDecodeJobError, &Listener::OnCDNLocalClientJobError>();
    RegisterRecord<CDNLC_NETWORK_LOST, nwCDNNetworkNotice, &nwDecodeNetworkNotice,
                   &Listener::OnCDNLocalClientNetworkLost>();
    RegisterRecord<CDNLC_NETWORK_RESTORED, nwCDNNetworkNotice, &nwDecodeNetworkNotice,
                   &Listener::OnCDNLocalClientNetworkRestored>();
    RegisterRecord<CDNLC_JOB_FAILED, nwCDNJobFailed, &nwDecodeJobFailed,
                   &Listener::OnCDNLocalClientJobFailed>();
    RegisterRecord<CDNLC_FILE_COMPLETED_EX, nwCDNFileCompletedEx, &nwDecodeFileCompletedEx,
                   &Listener::OnCDNLocalClientFileCompletedEx>();
    // The resume query and engine status get their own handlers because their listener calls take
    // a plain value rather than a record pointer. The resume query's call also takes no context.
    Dispatcher().RegisterHandler(NW_GROUP_LOCAL_ENGINE, CDNLC_RESUME_QUERY, &OnResumeQuery, this);
    Dispatcher().RegisterHandler(NW_GROUP_LOCAL_ENGINE, CDNLC_ENGINE_STATUS, &OnEngineStatus, this);
}

tzResult nwCCDNLocalClientLayer::SetListener(nwICDNLocalClientEventListener* listener, void* context) {
    m_listener = listener;
    m_listenerContext = context;
    return NW_S_OK;
}

// ---- Senders ----

void nwCCDNLocalClientLayer::SendMode(const std::uint8_t* body) {
    // Exactly CDNLC_SET_MODE_SIZE bytes are copied from body. The same holds for every fixed-size
    // sender below, each with its own size constant.
    SendEncoded(nwEncodeCopiedRequest(CDNLC_SET_MODE, body, CDNLC_SET_MODE_SIZE));
}

void nwCCDNLocalClientLayer::SendJobCode(const std::uint8_t* body) {
    SendEncoded(nwEncodeCopiedRequest(CDNLC_JOB_CODE, body, CDNLC_JOB_CODE_SIZE));
}

tzResult nwCCDNLocalClientLayer::SendAddJob(const nwCDNJobHeader* job) {
    // A null job is refused before encoding. A job the encoder refuses comes back as an empty
    // optional, and SendIfEncoded turns that into NW_E_FAIL, so no part of it is sent.
    return job != nullptr ? SendIfEncoded(nwEncodeAddJob(*job)) : NW_E_FAIL;
}

void nwCCDNLocalClientLayer::SendAddJobBegin(const std::uint8_t* body) {
    SendEncoded(nwEncodeCopiedRequest(CDNLC_ADD_JOB_BEGIN, body, CDNLC_ADD_JOB_BEGIN_SIZE));
}

tzResult nwCCDNLocalClientLayer::SendAddJobFile(const nwCDNJobFile* file) {
    return file != nullptr ? SendIfEncoded(nwEncodeAddJobFile(*file)) : NW_E_FAIL;
}

void nwCCDNLocalClientLayer::SendAddJobEnd(std::uint32_t jobId) {
    SendEncoded(nwEncodeJobIdRequest(CDNLC_ADD_JOB_END, jobId));
}

void nwCCDNLocalClientLayer::SendStopJob(const std::uint8_t* body) {
    SendEncoded(nwEncodeCopiedRequest(CDNLC_STOP_JOB, body, CDNLC_STOP_JOB_SIZE));
}

void nwCCDNLocalClientLayer::SendGameCode(const char* text) {
    SendEncoded(nwEncodeGameCode(text));
}

void nwCCDNLocalClientLayer::SendMessage13(const std::uint8_t* body) {
    SendEncoded(nwEncodeCopiedRequest(CDNLC_MSG_13, body, CDNLC_MSG_13_SIZE));
}

void nwCCDNLocalClientLayer::SendJobAnnounce(std::uint32_t jobId) {
    SendEncoded(nwEncodeJobIdRequest(CDNLC_JOB_ANNOUNCE, jobId));
}

void nwCCDNLocalClientLayer::SendResumeReply(const std::uint8_t* body) {
    SendEncoded(nwEncodeCopiedRequest(CDNLC_RESUME_REPLY, body, CDNLC_RESUME_REPLY_SIZE));
}

void nwCCDNLocalClientLayer::SendStatusQuery() {
    // The same message id is sent with no body: a null pointer and size 0 give a header-only
    // frame.
    SendEncoded(nwEncodeCopiedRequest(CDNLC_ENGINE_STATUS, nullptr, 0));
}

void nwCCDNLocalClientLayer::SendEncoded(const nwFrame& frame) {
    // An invalid frame is dropped here without any report; the void senders have no way to pass
    // one on.
    if (frame.Valid()) {
        SendBytes(frame.Bytes(), frame.Size());
    }
}

tzResult nwCCDNLocalClientLayer::SendIfEncoded(const std::optional<nwFrame>& frame) {
    // An encoder refusal (an empty optional) and an invalid frame both count as failure, so the
    // caller learns that nothing was sent.
    if (!frame || !frame->Valid()) {
        return NW_E_FAIL;
    }
    SendEncoded(*frame);
    return NW_S_OK;
}

// ---- Connection notifications ----

std::int32_t nwCCDNLocalClientLayer::OnReceive(const std::uint8_t* data, std::uint32_t length) {
    // The base dispatches the frames in the data. A handler that refused its message sets
    // m_refused during this call, so the count is replaced by -1 and the connection closes.
    const std::int32_t consumed = nwCApplicationStack::OnReceive(data, length);
    return m_refused ? -1 : consumed;
}

bool nwCCDNLocalClientLayer::OnConnected() {
    // Every listener call in this layer is skipped while no listener is set.
    if (m_listener != nullptr) {
        m_listener->OnCDNLocalClientConnected(m_listenerContext);
    }
    return true;
}

void nwCCDNLocalClientLayer::OnClose() {
    if (m_listener != nullptr) {
        m_listener->OnCDNLocalClientClosed(m_listenerContext);
    }
}

bool nwCCDNLocalClientLayer::OnConnectTimeout() {
    if (m_listener != nullptr) {
        m_listener->OnCDNLocalClientConnectTimeout(m_listenerContext);
    }
    return true;
}

// ---- Received messages ----

void nwCCDNLocalClientLayer::RefuseMessage(std::uint16_t msgId) {
    ut_LogPrintf("[SDK,ERROR]nwCCDNLocalClientLayer::OnReceive() - malformed message %u, closing",
                 static_cast<unsigned>(msgId));
    // The flag is set before the dispatcher stops, so the OnReceive that is dispatching sees it
    // when the base returns. Stopping keeps the frames after this one in the same read from being
    // handled.
    m_refused = true;
    Dispatcher().Stop();
}

template <std::uint16_t MsgId, class Record, nwCCDNLocalClientLayer::Decoder<Record> Decode,
          nwCCDNLocalClientLayer::ListenerCall<Record> Call>
void nwCCDNLocalClientLayer::RegisterRecord() {
    Dispatcher().RegisterHandler(NW_GROUP_LOCAL_ENGINE, MsgId, &OnRecord<MsgId, Record, Decode, Call>, this);
}

template <std::uint16_t MsgId, class Record, nwCCDNLocalClientLayer::Decoder<Record> Decode,
          nwCCDNLocalClientLayer::ListenerCall<Record> Call>
void nwCCDNLocalClientLayer::OnRecord(const std::uint8_t* body, std::uint32_t length, void* context) {
    // The context is the `this` that RegisterRecord gave at registration.
    auto* layer = static_cast<nwCCDNLocalClientLayer*>(context);
    Record record;
    // A record the body cannot hold is never passed on: the message is refused, and the listener
    // hears nothing of it.
    if (!Decode(body, length, record)) {
        layer->RefuseMessage(MsgId);
        return;
    }
    // The record lives only for this call. Call is the member pointer fixed by the template
    // arguments at registration.
    if (layer->m_listener != nullptr) {
        (layer->m_listener->*Call)(&record, layer->m_listenerContext);
    }
}

void nwCCDNLocalClientLayer::OnJobProgress(const std::uint8_t* body, std::uint32_t length, void* context) {
    auto* layer = static_cast<nwCCDNLocalClientLayer*>(context);
    nwCDNJobProgress progress;
    std::vector<nwCDNJobProgressEntry> entries;
    // The decoder also checks the entry count against the body. A negative count, or one larger
    // than the body, refuses the whole message.
    if (!nwDecodeJobProgress(body, length, progress, entries)) {
        layer->RefuseMessage(CDNLC_JOB_PROGRESS);
        return;
    }
    if (layer->m_listener != nullptr) {
        layer->m_listener->OnCDNLocalClientJobProgress(&progress, layer->m_listenerContext);
    }
}

void nwCCDNLocalClientLayer::OnResumeQuery(const std::uint8_t* body, std::uint32_t length, void* context) {
    auto* layer = static_cast<nwCCDNLocalClientLayer*>(context);
    std::uint32_t jobId = 0;
    if (!nwDecodeResumeQuery(body, length, jobId)) {
        layer->RefuseMessage(CDNLC_RESUME_QUERY);
        return;
    }
    if (layer->m_listener != nullptr) {
        // This listener call takes the job id alone, without the listener context.
        layer->m_listener->OnCDNLocalClientResumeQuery(jobId);
    }
}

void nwCCDNLocalClientLayer::OnEngineStatus(const std::uint8_t* body, std::uint32_t length, void* context) {
    auto* layer = static_cast<nwCCDNLocalClientLayer*>(context);
    std::uint16_t status = 0;
    if (!nwDecodeEngineStatus(body, length, status)) {
        layer->RefuseMessage(CDNLC_ENGINE_STATUS);
        return;
    }
    if (layer->m_listener != nullptr) {
        // The u16 status widens to the listener's u32 parameter.
        layer->m_listener->OnCDNLocalClientEngineStatus(status, layer->m_listenerContext);
    }
}
