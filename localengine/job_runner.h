#pragma once

#include "hivemesh/transport/net/nw_cdn_local_records.h"
#include "hivemesh/transport/net/nw_frame.h"
#include "localengine/aria2_downloads.h"
#include "localengine/engine_connection.h"
#include "localengine/engine_jobs.h"
#include "localengine/engine_requests.h"
#include "localengine/report_sink.h"
#include "localengine/test_script.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

// Runs the library's jobs on aria2 and reports them as the local-engine protocol says: job started first,
// then progress about once a second (elapsed seconds counted from 1) with the file in progress as the only
// entry, each finished file with exactly the folder + name it was given, and the completion with the counts
// of done and failed files; disk full (aria2's error 9) as the job's error, after which the job holds.
//
// The files of a job are downloaded one after the other, in their order, so that their completions come
// in that order. A file whose place would leave its folder (nwIsEngineFilePlace), or that names no http or
// https URL, fails without a download. A job added again under an id the engine knows continues: a running
// one goes on and reports to the new client; a stopped or ended one runs again from its new file list,
// continuing what its files hold. A client that goes away stops its jobs; partial files stay for later.
//
// Threads: the engine's loop thread only.
class JobRunner : public EngineRequests {
public:
    JobRunner(Aria2Downloads& downloads, ReportSink& sink, const TestScript& script)
        : downloads_(downloads), sink_(sink), script_(script) {}

    // ---- Requests of a client ----

    void AddJob(EngineConnection::Id from, nwCDNReceivedJob job, std::uint8_t mode,
                Clock::time_point now) override;
    // The job's downloads end at once; no report follows.
    void StopJob(std::uint32_t jobId) override;
    void AnswerResume(EngineConnection::Id from, const nwCDNResumeReply& reply,
                      Clock::time_point now) override;
    // Jobs that run, wait for an answer or hold on a full disk.
    std::uint16_t ActiveJobs() const override;
    // Stops the client's jobs and forgets its standing resume answer.
    void ClientGone(EngineConnection::Id client);

    // ---- The loop ----

    // Aria2 has work: the loop should not wait on its own sockets before the next Turn.
    bool Busy() { return downloads_.Busy(); }
    // One turn: a step of aria2, the downloads that ended, the progress that is due.
    void Turn(Clock::time_point now);
    // When the next progress message is due; nothing while no job runs.
    std::optional<Clock::time_point> NextProgress() const;

private:
    EngineJob* Find(std::uint32_t jobId);
    void Report(const EngineJob& job, const nwFrame& frame) { sink_.SendTo(job.owner, frame); }
    void ReportStarted(const EngineJob& job);
    // Runs a job that is new or added again, after its start was reported.
    void Begin(EngineJob& job, bool addedAnew, Clock::time_point now);
    void Run(EngineJob& job, Clock::time_point now);
    // Begins the job's next file, skipping the ones that fail at once; completes the job after the last.
    void StartNextFile(EngineJob& job);
    // Fails the file without a download, when it must; true when it did.
    bool FailsAtOnce(const EngineFile& file) const;
    void Complete(EngineJob& job);
    void OnDownloadEnded(const Aria2Downloads::Finished& finished);
    void ReportDiskFull(EngineJob& job);
    void EndDownloads(EngineJob& job);
    void ReportProgress(EngineJob& job, std::uint64_t elapsedSeconds);

    Aria2Downloads& downloads_;
    ReportSink& sink_;
    const TestScript& script_;
    EngineJobIds ids_;
    std::map<std::uint32_t, EngineJob> jobs_;                    // by the library's job id
    std::map<Aria2Downloads::Gid, std::uint32_t> downloadJobs_;  // running downloads and their jobs
    std::map<EngineConnection::Id, bool> standingResumeAnswers_; // answers given "for all"
};
