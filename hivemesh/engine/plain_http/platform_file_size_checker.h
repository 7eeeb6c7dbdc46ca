#pragma once

#include "hivemesh/engine/job_file_entry.h"
#include "hivemesh/engine/plain_http/platform_file_size_check_session.h"
#include "hivemesh/engine/request/listener_binding.h"
#include "port/mutex.h"

#include <cstdint>
#include <memory>
#include <vector>

// The totals of a job whose file sizes are all known.
struct CheckerResult {
    std::uint64_t cbTotal;   // bytes of all the job's files
    std::uint64_t cbDone;    // bytes already done according to the entries
    std::uint32_t fileCount; // number of the job's files
    // Each file's size by its index in the job: the job's, else the one found.
    std::vector<std::int64_t> fileSizes;
};

// What a size checker reports to its owner, with the context the owner gave: exactly one outcome.
class ICheckerEventListener {
public:
    virtual void OnCheckerCompleted(void* context, const CheckerResult* result) = 0;
    // HIVEMESH_JOBERR_DISK_FULL or HIVEMESH_JOBERR_DOWNLOAD_FAILED, with the URL concerned. The listener
    // may let the checker go in this call, through the reaper (CReaper).
    virtual void OnCheckerFailed(void* context, std::uint32_t code, const char* url) = 0;

protected:
    ~ICheckerEventListener() = default;
};

// Finds the sizes that a job's files lack (size -1), at most five requests at once, each file through a
// size-check session of its own, and then reports the job's totals. The sizes found go into the checker's
// own copies of the entries; the job's entries keep theirs.
//
// Threads: Start runs on the caller's thread; the sessions report on their workers. The lock guards the
// session lists and the counters. Both outcomes are reported outside the lock and under the listener
// binding's lock (CListenerBinding): the completion on the worker of the last session (or on the starting
// thread when no size was missing). A session reports to the checker under its own binding's lock (the
// order: hivemesh/engine/lock_order.md), so the checker never takes a session's binding lock (detaching
// it) while it holds its own, and its sessions get their listener from their constructor. A finished session
// is kept until the checker goes, so that deleting the checker waits for every worker that may still be
// reporting; it never holds the lock while it waits. It is never deleted inside a report of its own or of
// one of its sessions (such an end goes through the reaper).
class CPlatformFileSizeChecker : public IPlatformFileSizeCheckSessionEventListener {
public:
    static constexpr std::size_t kMaxRunningSessions = 5;

    // Reports to `listener`, with `context`.
    CPlatformFileSizeChecker(ICheckerEventListener* listener, void* context);
    virtual ~CPlatformFileSizeChecker();
    CPlatformFileSizeChecker(const CPlatformFileSizeChecker&) = delete;
    CPlatformFileSizeChecker& operator=(const CPlatformFileSizeChecker&) = delete;

    // (nullptr, nullptr) detaches. Waits for a report in progress: never called from inside one.
    void SetListener(ICheckerEventListener* listener, void* context);
    // Checks the job's file list; once only.
    void Start(const std::vector<std::unique_ptr<JobFileEntry>>& files);

    // ---- IPlatformFileSizeCheckSessionEventListener (called by the sessions' workers) ----

    void OnFileSizeChecked(void* context) override;
    void OnFileSizeCheckFailed(void* context, std::uint32_t code, const char* url) override;

private:
    void AddFile(const JobFileEntry& entry);
    // Under the lock: starts sessions while files wait and fewer than five run. True, once, when every
    // file's size is known: the caller then reports the totals, after letting go of the lock.
    bool LaunchSessions() REQUIRES(m_lock);
    void ReportTotals();

    std::uint64_t m_knownTotal = 0;
    std::uint64_t m_knownDone = 0;
    std::uint32_t m_knownCount = 0;
    std::vector<std::int64_t> m_knownSizes; // by index in the job; -1 until found
    std::vector<JobFileEntry> m_filesToCheck;

    port::Mutex m_lock;
    std::size_t m_next GUARDED_BY(m_lock) = 0;
    std::size_t m_finished GUARDED_BY(m_lock) = 0;
    std::vector<std::unique_ptr<CPlatformFileSizeCheckSession>> m_running GUARDED_BY(m_lock);
    std::vector<std::unique_ptr<CPlatformFileSizeCheckSession>> m_done GUARDED_BY(m_lock);
    bool m_reported GUARDED_BY(m_lock) = false; // one outcome only
    bool m_deleting GUARDED_BY(m_lock) = false;

    CListenerBinding<ICheckerEventListener> m_listener;
};
