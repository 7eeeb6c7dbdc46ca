#pragma once

#include "hivemesh/transport/net/nw_cdn_local_records.h"
#include "hivemesh/transport/net/nw_frame.h"
#include "localengine/engine_connection.h"
#include "localengine/engine_limits.h"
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
// file) is refused, and the connection closes: the library's messages always hold together. So is a split
// job that announces more than CDNLC_MAX_JOB_FILES files, or whose files would pass what the split jobs of
// every client may hold together (ReceivingJobBytes): what a job holds is counted from its first file and
// given back once it is handed on or the client is gone.
//
// Threads: the engine's loop thread only.
class ClientRequests {
public:
    ClientRequests(EngineConnection::Id client, EngineRequests& engine, ReportSink& sink,
                   ReceivingJobBytes& receiving)
        : client_(client), engine_(engine), sink_(sink), receiving_(receiving) {}
    ~ClientRequests() { receiving_.Give(splitJobBytes_); }
    ClientRequests(const ClientRequests&) = delete;
    ClientRequests& operator=(const ClientRequests&) = delete;

    // Handles one frame; false refuses it.
    bool OnFrame(const nwFrameHeader& header, const std::uint8_t* body,
                 EngineRequests::Clock::time_point now);

private:
    bool OnJobFile(const std::uint8_t* body, std::uint32_t length);
    bool OnJobEnd(const std::uint8_t* body, std::uint32_t length, EngineRequests::Clock::time_point now);

    EngineConnection::Id client_;
    EngineRequests& engine_;
    ReportSink& sink_;
    ReceivingJobBytes& receiving_;
    std::uint8_t mode_ = 2;                    // high speed until the client says otherwise
    std::optional<nwCDNReceivedJob> splitJob_; // begun, not yet ended
    std::size_t splitJobBytes_ = 0;            // what splitJob_ holds, taken from receiving_
};
