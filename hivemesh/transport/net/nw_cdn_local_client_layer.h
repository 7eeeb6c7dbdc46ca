#pragma once

#include "hivemesh/transport/kernel/tz_object.h"
#include "hivemesh/transport/kernel/tz_unknown.h"
#include "hivemesh/transport/net/nw_application_stack.h"
#include "hivemesh/transport/net/nw_cdn_local_client_listener.h"
#include "hivemesh/transport/net/nw_cdn_local_records.h"

#include <cstdint>
#include <optional>

// The public face of the local-engine client layer. Each sender encodes one message
// (nw_cdn_engine_requests.h) and hands the frame to the connection, which copies it before the call
// returns; a sender with a fixed-size argument copies exactly the body's stated bytes from it (zeros for
// null). Sends on a closed or failed connection are dropped by the connection without a report.
class tzICDNLocalClientLayer : public tzIUnknown {
public:
    // Stores the listener and the context handed back in every call that takes one; nulls detach. NW_S_OK.
    virtual tzResult SetListener(nwICDNLocalClientEventListener* listener, void* context) = 0;
    // CDNLC_SET_MODE: 17 bytes (u8 mode, 16 zero bytes).
    virtual void SendMode(const std::uint8_t* body) = 0;
    // CDNLC_JOB_CODE: 20 bytes (the job's code, zero-padded).
    virtual void SendJobCode(const std::uint8_t* body) = 0;
    // CDNLC_ADD_JOB, the whole job in one frame of group NW_GROUP_LOCAL_ENGINE_JOB. NW_E_FAIL, and nothing
    // sent, when a file's URL list is missing or longer than CDNLC_MAX_URL_LIST, when a file's folder and
    // name fail nwIsEngineFilePlace, or when the job does not fit a frame.
    virtual tzResult SendAddJob(const nwCDNJobHeader* job) = 0;
    // CDNLC_ADD_JOB_BEGIN: 41 bytes (u32 job id, u32 file count, char[33] job name).
    virtual void SendAddJobBegin(const std::uint8_t* body) = 0;
    // CDNLC_ADD_JOB_FILE. NW_E_FAIL, and nothing sent, for a file that SendAddJob would refuse.
    virtual tzResult SendAddJobFile(const nwCDNJobFile* file) = 0;
    // CDNLC_ADD_JOB_END with the job id.
    virtual void SendAddJobEnd(std::uint32_t jobId) = 0;
    // CDNLC_STOP_JOB: 8 bytes (u32 job id, u32 engine job id).
    virtual void SendStopJob(const std::uint8_t* body) = 0;
    // CDNLC_SET_GAME_CODE: the text in 260 bytes, zero-padded, without a terminator when it fills them all;
    // 260 zero bytes for null.
    virtual void SendGameCode(const char* text) = 0;
    // CDNLC_MSG_13: 9 bytes.
    virtual void SendMessage13(const std::uint8_t* body) = 0;
    // CDNLC_JOB_ANNOUNCE with the job id.
    virtual void SendJobAnnounce(std::uint32_t jobId) = 0;
    // CDNLC_RESUME_REPLY: 10 bytes (u32 engine job id, u32 job id, u8 resume, u8 apply to all).
    virtual void SendResumeReply(const std::uint8_t* body) = 0;
    // CDNLC_ENGINE_STATUS with an empty body.
    virtual void SendStatusQuery() = 0;
};

// The protocol layer through which the library drives the local download engine (class id
// CLSID_nwCCDNLocalClientLayer, held as tzICDNLocalClientLayer). It is the only layer of its connection,
// keeps no state of the protocol and holds no reference to its listener. The eleven messages the engine
// sends (group NW_GROUP_LOCAL_ENGINE: 4 to 11, 15, 16, 22) are decoded with the bounded decoders of
// nw_cdn_engine_reports.h and reach the listener; every listener call is skipped while none is set.
//
// A message whose body does not hold its layout (a short fixed part, a text without its NUL inside the
// body, an entry count that is negative or larger than the body) closes the connection: nothing past the
// body is read and nothing after it in the same read is handled. Any other frame (another id, another
// group) has no handler and closes the connection too. The listener then hears OnCDNLocalClientClosed.
//
// Threads: as every layer (nw_application_stack.h).
class nwCCDNLocalClientLayer : public tzCObject<nwCApplicationStack, tzICDNLocalClientLayer> {
public:
    nwCCDNLocalClientLayer();
    ~nwCCDNLocalClientLayer() override = default;

    // IID_nwIQoSNetStack only, from either base.
    tzResult QueryInterface(std::uint32_t interfaceId, void** out) override;

    tzResult SetListener(nwICDNLocalClientEventListener* listener, void* context) override;
    void SendMode(const std::uint8_t* body) override;
    void SendJobCode(const std::uint8_t* body) override;
    tzResult SendAddJob(const nwCDNJobHeader* job) override;
    void SendAddJobBegin(const std::uint8_t* body) override;
    tzResult SendAddJobFile(const nwCDNJobFile* file) override;
    void SendAddJobEnd(std::uint32_t jobId) override;
    void SendStopJob(const std::uint8_t* body) override;
    void SendGameCode(const char* text) override;
    void SendMessage13(const std::uint8_t* body) override;
    void SendJobAnnounce(std::uint32_t jobId) override;
    void SendResumeReply(const std::uint8_t* body) override;
    void SendStatusQuery() override;

    // The frames handled, or -1 (the connection closes) once a message was malformed.
    std::int32_t OnReceive(const std::uint8_t* data, std::uint32_t length) override;
    bool OnConnected() override;
    void OnClose() override;
    bool OnConnectTimeout() override;
    // Nobody is told.
    bool OnIdleTimeout() override { return true; }

protected:
    void RegisterHandlers() override;

private:
    template <class Record> using Decoder = bool (*)(const std::uint8_t*, std::uint32_t, Record&);
    template <class Record>
    using ListenerCall = void (nwICDNLocalClientEventListener::*)(const Record*, void*);

    // A frame handler that decodes a record and hands it to the listener operation.
    template <std::uint16_t MsgId, class Record, Decoder<Record> Decode, ListenerCall<Record> Call>
    static void OnRecord(const std::uint8_t* body, std::uint32_t length, void* layer);
    template <std::uint16_t MsgId, class Record, Decoder<Record> Decode, ListenerCall<Record> Call>
    void RegisterRecord();
    static void OnJobProgress(const std::uint8_t* body, std::uint32_t length, void* layer);
    static void OnResumeQuery(const std::uint8_t* body, std::uint32_t length, void* layer);
    static void OnEngineStatus(const std::uint8_t* body, std::uint32_t length, void* layer);

    // A received message did not hold its layout: no frame after it is handled and the connection closes.
    void RefuseMessage(std::uint16_t msgId);
    void SendEncoded(const nwFrame& frame);
    // NW_E_FAIL for a message the encoder refused.
    tzResult SendIfEncoded(const std::optional<nwFrame>& frame);

    nwICDNLocalClientEventListener* m_listener = nullptr;
    void* m_listenerContext = nullptr;
    bool m_refused = false;
};
