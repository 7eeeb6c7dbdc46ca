#pragma once

#include "hivemesh/transport/net/nw_cdn_local_records.h"
#include "localengine/engine_connection.h"

#include <chrono>
#include <cstdint>

// What a client's decoded requests ask of the engine (ClientRequests calls it; JobRunner does the work).
// Every request names the client it came from: a client reaches only the jobs it added itself.
// Called on the engine's loop thread.
class EngineRequests {
public:
    using Clock = std::chrono::steady_clock;

    // A whole job, in either form; `mode` is the download mode the client set last (1 normal, 2 high speed).
    virtual void AddJob(EngineConnection::Id from, nwCDNReceivedJob job, std::uint8_t mode,
                        Clock::time_point now) = 0;
    virtual void StopJob(EngineConnection::Id from, std::uint32_t jobId) = 0;
    virtual void AnswerResume(EngineConnection::Id from, const nwCDNResumeReply& reply,
                              Clock::time_point now) = 0;
    // The number of the client's jobs that run, for the status query (at most 0xFFFF).
    virtual std::uint16_t ActiveJobs(EngineConnection::Id from) const = 0;

protected:
    ~EngineRequests() = default;
};
