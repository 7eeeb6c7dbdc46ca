#pragma once

#include "hivemesh/engine/job_file_entry.h"
#include "hivemesh/engine/plain_http/platform_session_event_listener.h"
#include "hivemesh/engine/plain_http/platform_session_file.h"
#include "hivemesh/engine/plain_http/platform_session_mirrors.h"
#include "hivemesh/engine/request/listener_binding.h"
#include "hivemesh/engine/request/session_worker.h"
#include "hivemesh/transport/net/nw_agent_report.h"
#include "hivemesh/transport/net/nw_http_client_ex_event_listener.h"
#include "port/mutex.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Downloads a job's files over plain HTTP to disk, one after another in the job's order. Each file has
// one or more mirror URLs; each URL gets three attempts before the next mirror is tried, and every attempt
// resumes after the bytes already on disk ("Range: bytes=N-"), and writes each byte at the offset it asked
// for. Each attempt is a request on a worker thread of its own; a worker starts its successor from inside its
// final listener call.
//
// The session is the one writer of the file it downloads (nw_cdn_file_writer.h) from the file's first
// opening to its end, over every attempt and mirror: while another download writes the file (another job,
// the download engine, another process of the user), the session waits on a worker of its own until that
// one has let go, and then goes on from what the file holds. A file counts complete only at its known
// length (the job's or its size check's, else the one the server's answer gives).
//
// Threads: Start runs on the caller's thread and opens the first file there; everything else runs on the
// workers, one after another. The lock guards the position in the file list and each file's size, bytes
// done and resume offset, so that the owner can read progress and build a report while a worker writes.
// The session never calls its listener while it holds the lock. The workers report under the listener
// binding's lock (CListenerBinding), so a detach waits for their report in progress; Start's own reports
// go without it, and the owner does not detach a session while it starts it. Deleting the session stops
// it: the running request is cancelled, no further attempt starts, and the destructor waits for the
// worker; it never runs inside a report of the session (such an end goes through the reaper, CReaper).
class CPlatformSession : public nwIHttpClientExEventListener {
public:
    // What the owner reads for a progress record.
    struct Progress {
        std::uint64_t bytesWritten = 0; // over all the session's files
        bool hasFile = false;           // the fields below are set only with a current file
        std::uint32_t fileIndex = 0;
        std::int64_t fileSize = 0;
        std::uint64_t fileDone = 0; // resume offset plus bytes done
        std::uint64_t resumeOffset = 0;
        std::string fileName;
    };

    CPlatformSession();
    // Reports to `listener` from the start, with `context`.
    CPlatformSession(IPlatFormSessionEventListener* listener, void* context);
    ~CPlatformSession() override;
    CPlatformSession(const CPlatformSession&) = delete;
    CPlatformSession& operator=(const CPlatformSession&) = delete;

    // (nullptr, nullptr) detaches; a detached session reports nothing. Waits for a worker's report in
    // progress: never called from inside one.
    void SetListener(IPlatFormSessionEventListener* listener, void* context);

    // Copies the usable entries (those with a URL list, a folder and a file name) and starts the first.
    // `knownSizes` gives each file's size where it is known, by its index in the job: a file whose bytes
    // on disk cannot be a prefix of that size starts over.
    void Start(const std::vector<std::unique_ptr<JobFileEntry>>& files,
               const std::vector<std::int64_t>& knownSizes = {});

    // Where the current file's next attempt resumes: its resume offset plus its bytes done; 0 without one.
    std::uint64_t GetResumeOffset();
    Progress GetProgress();

    // One record for each file with bytes done, all from one state of the files (a worker may be writing).
    std::vector<nwAgentReportRecord> BuildReport();

    // ---- nwIHttpClientExEventListener (called by the workers) ----

    void OnHttpClientExConnected(std::uint32_t context) override;
    void OnHttpClientExResponse(std::uint32_t context) override;
    std::int32_t OnHttpClientExReceiveData(std::uint32_t context, const std::uint8_t* data,
                                           std::uint32_t length) override;
    void OnHttpClientExReceiveComplete(std::uint32_t context) override;
    void OnHttpClientExSendComplete(std::uint32_t context) override;
    void OnHttpClientExClosed(std::uint32_t context) override;
    void OnHttpClientExConnectTimeout(std::uint32_t context) override;
    void OnHttpClientExReceiveTimeout(std::uint32_t context) override;
    void OnHttpClientExHostUnreach(std::uint32_t context) override;

private:
    static void HttpProc(SessionThreadParam param);

    void AddFile(const JobFileEntry& entry, std::int64_t knownSize);
    void NextFile();
    // How the current file's next attempt can begin (Busy: another download writes the file, and the
    // session waits until it has let go of it).
    using FileOpening = CPlatformSessionFile::Opening;

    // Waits a moment for the file that another download writes, then tries again (a worker of its own,
    // which counts as no attempt); ends at once when the session stops.
    static void WaitForFileProc(SessionThreadParam param);

    void InternalDownload(bool resetAttempts);
    FileOpening WriteFileOpen();
    std::uint64_t ResumeOffsetLocked() const REQUIRES(m_lock);
    // The file starts again from byte 0: its bytes on disk are dropped (on failure the file is closed).
    void RestartFileLocked() REQUIRES(m_lock);
    // What the session counted of the current file is gone with the bytes it wrote.
    void ForgetBytesDoneLocked() REQUIRES(m_lock);
    // Sets the current file's size from a 206 answer, or restarts the file when the answer does not
    // continue it (closing the file when its body is of no use).
    void TakePartialContentLocked(std::uint64_t offset, std::uint64_t length) REQUIRES(m_lock);
    void OnFileFinished();
    void WaitThread();
    // Reports from a step that Start and the workers share (opening a file, failing to open it): Start
    // reports without the binding's lock, since its thread may hold the library mutex and the owner's
    // locks, which a worker's report takes under the binding's lock.
    template <class Report> void ReportFromStartOrWorker(Report&& report);

    CSessionWorker m_worker;
    SessionThreadParam m_threadParam;
    // The current file, with the session as its one writer from its first opening to its end. Touched only
    // by the thread that drives the session at the moment.
    CPlatformSessionFile m_file;

    port::Mutex m_lock;
    std::uint64_t m_bytesWritten GUARDED_BY(m_lock) = 0;
    // The current file and its place: changed under the lock by the thread that drives the session, which
    // also reads them without it; the fields of the entry it points to are the lock's.
    JobFileEntry* m_currentFile = nullptr;
    int m_currentIndex = -1;
    std::vector<JobFileEntry> m_files GUARDED_BY(m_lock);
    // Each copy's size where the job or its size check knows it (-1 where not), beside m_files; written by
    // Start before the first file opens, read only afterwards.
    std::vector<std::int64_t> m_knownSizes;

    // Touched only by the thread that drives the session at the moment (the starter, then each worker).
    CPlatformMirrors m_mirrors;
    int m_attempts = 0;
    // The request of the attempt in flight, set by its worker before the head is read; read only in
    // OnHttpClientExResponse, which that worker calls while the request lives.
    CSessionHttpCall* m_call = nullptr;

    CListenerBinding<IPlatFormSessionEventListener> m_listener;
};
