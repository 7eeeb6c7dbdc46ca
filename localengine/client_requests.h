#pragma once

#include "hivemesh/transport/net/nw_cdn_local_records.h"
#include "hivemesh/transport/net/nw_frame.h"
#include "localengine/engine_connection.h"
#include "localengine/engine_requests.h"
#include "localengine/report_sink.h"

#include <cstdint>
#include <optional>

// What one client asks of the engine: its frames decoded (nw_cdn_engine_requests.h) and turned into
// EngineRequests. It keeps the client's protocol state: the download mode that the next job takes, and a
// job arriving in the split form (begin, files in their order, end).
//
// A frame of another group or id, a body that does not hold its layout, or a split job out of order (a
// file or end of another job, a file index out of turn, more files than announced, an end before the last
// file) is refused, and the connection closes: the library's messages always hold together.
//
// Threads: the engine's loop thread only.
class ClientRequests {
public:
    ClientRequests(EngineConnection::Id client, EngineRequests& engine, ReportSink& sink)
        : client_(client), engine_(engine), sink_(sink) {}

    // Handles one frame; false refuses it.
    bool OnFrame(const nwFrameHeader& header, const std::uint8_t* body,
                 EngineRequests::Clock::time_point now);

private:
    bool OnJobFile(const std::uint8_t* body, std::uint32_t length);
    bool OnJobEnd(const std::uint8_t* body, std::uint32_t length, EngineRequests::Clock::time_point now);

    EngineConnection::Id client_;
    EngineRequests& engine_;
    ReportSink& sink_;
    std::uint8_t mode_ = 2;                    // high speed until the client says otherwise
    std::optional<nwCDNReceivedJob> splitJob_; // begun, not yet ended
};
