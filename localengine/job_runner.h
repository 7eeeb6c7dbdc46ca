#pragma once

#include "hivemesh/transport/net/nw_cdn_local_records.h"
#include "hivemesh/transport/net/nw_frame.h"
#include "localengine/aria2_downloads.h"
#include "localengine/engine_connection.h"
#include "localengine/engine_jobs.h"
#include "localengine/engine_requests.h"
#include "localengine/named_files.h"
#include "localengine/report_sink.h"
#include "localengine/test_script.h"
#include "localengine/throttled_log.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>

// Runs the clients' jobs on aria2 and reports them as the local-engine protocol says: job started first,
// then progress about once a second (elapsed seconds counted from 1), each finished file with exactly the
// folder + name it was given, a last progress, and the completion with the counts of done and failed files;
// disk full (aria2's error 9) as the job's error, after which the job holds.
//
// A job's files go to aria2's queue in their order, as many as keep it fed (kQueued over all jobs), and
// aria2 runs up to Aria2Downloads::kMaxRunning of them at once; each one that ends makes room for the next.
// A file is reported the moment it is whole, so completions may come out of the job's order. A file that
// another download writes waits, with the files of its job after it, until that one has let go of it: the
// engine is the file's one writer from the moment it readies the part file until aria2 has let go of it and
// its name, once whole, is on disk (nw_cdn_file_writer.h). Each file
// downloads into its part file (engine_part_files.h), which takes the file's name once complete: a file's
// own name never holds bytes out of order, whatever ends the engine. A file whose place would leave its
// folder (nwIsEngineFilePlace), that names no http or https URL, whose folder the walk refuses (a link or
// another user's folder where other users can write, or another folder in the place of one that the job's
// arrival pinned: port/folder_walk.h, engine_folder_pins.h), whose place holds anything but a regular file
// of this user with no other name (a link, a folder, another user's file, a second name of a file
// elsewhere), or whose folder cannot hold a part folder of this user alone, fails without a download.
//
// Jobs belong to the client that added them: a job is found by the client and the library's job id, so a
// client can neither see nor stop nor replace another client's job. A job added again by its client
// continues: a running one goes on; a stopped or held one runs again from its new file list, continuing
// what its files hold. A stopped job keeps its place and its id but none of its files: its client sends the
// whole file list again when it adds the job again. A client that goes away stops its jobs; partial files
// stay for later. A client holds at most kMaxJobsPerClient jobs (a new one pushes out its oldest stopped or
// held job, else it fails), and a job that completes or fails is freed at once. What a stopped job or a
// client that went away let go is given back to the system.
//
// Threads: the engine's loop thread only.
class JobRunner : public EngineRequests {
public:
    // Files with aria2 at once, queued or running, over all jobs: enough that a download that ends finds
    // the next one waiting in aria2's own queue, few enough that a job of thousands of files costs aria2
    // no memory for the files still to come.
    static constexpr std::size_t kQueued = 4 * static_cast<std::size_t>(Aria2Downloads::kMaxRunning);
    static constexpr std::size_t kMaxJobsPerClient = 64;

    JobRunner(Aria2Downloads& downloads, ReportSink& sink, const TestScript& script)
        : downloads_(downloads), sink_(sink), script_(script) {}

    // ---- Requests of a client ----

    void AddJob(EngineConnection::Id from, nwCDNReceivedJob job, std::uint8_t mode,
                Clock::time_point now) override;
    // The job's downloads end at once and it lets go of its files; no report follows.
    void StopJob(EngineConnection::Id from, std::uint32_t jobId) override;
    void AnswerResume(EngineConnection::Id from, const nwCDNResumeReply& reply,
                      Clock::time_point now) override;
    // The client's jobs that run, wait for an answer or hold on a full disk.
    std::uint16_t ActiveJobs(EngineConnection::Id from) const override;
    // Stops and frees the client's jobs and forgets its standing resume answer.
    void ClientGone(EngineConnection::Id client);

    // ---- The loop ----

    // Aria2 has work: the loop should not wait on its own sockets before the next Turn.
    bool Busy() { return downloads_.Busy(); }
    // Readable when a Turn has a completed file to report that aria2's work does not show.
    int WakeFd() const { return downloads_.WakeFd(); }
    // One turn: steps of aria2, what happened to the downloads, the progress that is due.
    void Turn(Clock::time_point now);
    // When the next progress message is due; nothing while no job runs.
    std::optional<Clock::time_point> NextProgress() const;

private:
    // Where a download of aria2 belongs.
    struct DownloadPlace {
        EngineJobKey job;
        std::size_t file = 0;
    };

    EngineJob* Find(const EngineJobKey& key);
    void Report(const EngineJob& job, const nwFrame& frame) { sink_.SendTo(job.owner(), frame); }
    void ReportStarted(const EngineJob& job);
    // Room for a new job of the client: false when all its jobs run.
    bool MakeRoomFor(const EngineJobKey& key);
    // Runs a job that is new or added again, after its start was reported.
    void Begin(EngineJob& job, bool addedAnew, Clock::time_point now);
    void Run(EngineJob& job, Clock::time_point now);
    // Hands aria2 the next files of the running jobs while it has room.
    void FeedDownloads();
    // Gives the file to aria2, or settles it at once (failed, or whole already); false when it has to wait,
    // since another download writes the file (nw_cdn_file_writer.h): an earlier one of aria2 that still
    // lets go of it, or one of the library or of another process.
    bool StartFile(EngineJob& job, std::size_t index);
    // Fails the file without a download, when it must; true when it did.
    bool FailsAtOnce(const EngineFile& file) const;
    void OnDownloadEvent(const Aria2Downloads::Event& event);
    void FileDone(EngineJob& job, std::size_t index);
    void FileFailed(EngineJob& job, std::size_t index);
    // The file's download is over: it leaves aria2's bookkeeping and the job's.
    void LeaveDownloads(EngineJob& job, EngineFile& file, std::size_t index);
    // Completes the job once every file is done or failed.
    void CompleteWhenSettled(EngineJob& job);
    // The job was reported complete or failed: it is freed after the turn.
    void End(EngineJob& job);
    void ReportDiskFull(EngineJob& job);
    void EndDownloads(EngineJob& job);
    void ReportProgress(EngineJob& job, std::uint64_t elapsedSeconds);
    std::uint64_t ElapsedSeconds(const EngineJob& job, Clock::time_point now) const;

    Aria2Downloads& downloads_;
    ReportSink& sink_;
    const TestScript& script_;
    EngineJobIds ids_;
    std::map<EngineJobKey, EngineJob> jobs_;
    std::map<Aria2Downloads::Gid, DownloadPlace> places_;
    std::map<EngineConnection::Id, bool> standingResumeAnswers_; // answers given "for all"
    std::vector<EngineJobKey> ended_;                            // completed or failed: freed after the turn
    ThrottledLog refusedLog_;                                    // files refused for their place
    NamedFiles named_;                                           // files reported whole lately
};
