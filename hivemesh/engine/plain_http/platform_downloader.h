#pragma once

#include "hivemesh/engine/job_downloader.h"
#include "hivemesh/engine/plain_http/platform_file_size_checker.h"
#include "hivemesh/engine/plain_http/platform_reporter.h"
#include "hivemesh/engine/plain_http/platform_session.h"
#include "hivemesh/engine/plain_http/platform_session_event_listener.h"
#include "hivemesh/transport/net/nw_agent_report.h"
#include "port/mutex.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <vector>

class CJob;

// One job that the plain-HTTP downloader runs: its size check, then its download, and the totals of the
// progress record. The slot is the context that the checker and the session hand back in every report.
// Its lock guards every field but the job; the slot is freed only after its checker and its session are
// gone, so a report that arrives meanwhile still finds it.
struct PlatformJobSlot {
    explicit PlatformJobSlot(CJob* owner) : job(owner) {}

    port::Mutex lock;
    std::unique_ptr<CPlatformFileSizeChecker> checker GUARDED_BY(lock); // until the slot goes
    std::unique_ptr<CPlatformSession> session GUARDED_BY(lock);         // from the end of the size check
    CJob* const job;
    std::uint64_t cbTotal GUARDED_BY(lock) = 0; // bytes of all the job's files
    // Bytes done before the session: the check's plus every resume offset.
    std::uint64_t cbDone GUARDED_BY(lock) = 0;
    std::uint32_t totalFiles GUARDED_BY(lock) = 0;
    std::uint32_t doneFiles GUARDED_BY(lock) = 0;   // files completed by the session
    std::int64_t startTime GUARDED_BY(lock) = 0;    // seconds since 1970 when the size check completed
    std::int64_t countedFile GUARDED_BY(lock) = -1; // the file whose resume offset cbDone holds (entry index)
    std::uint64_t countedOffset GUARDED_BY(lock) = 0;
    bool removed GUARDED_BY(lock) = false; // set once the slot is being removed: nothing new starts in it
};

// The job downloader that runs jobs over plain HTTP: for each job it first has the missing file sizes
// found (CPlatformFileSizeChecker), then downloads the files (CPlatformSession), and turns their reports
// into the job's notifications (start, progress, file done, errors, completion).
//
// Threads and locks (the order: hivemesh/engine/lock_order.md): Begin runs under the library mutex; the
// reports arrive on the request workers; Stop and the destructor run without the library mutex, because
// they wait for those workers and the workers take the library mutex to report. Whoever takes a slot out
// of the list removes it: it detaches the checker and the session first (each detach waits for a report
// in progress, see CListenerBinding, so no detach is made while a lock that a report takes is held), then
// empties and frees the slot, so that no report ever finds a slot being emptied. A worker that takes a slot
// out itself (the job completed, its check failed) does so inside a report of the slot's checker or session:
// it reports to the job and then hands the removal to the reaper (CReaper). The stop of that job and the
// destructor wait until the removal is done, so that nothing of a stopped run reaches the job (or a run begun
// after the stop).
class CPlatFormDownloader : public CJobDownloader,
                            public IPlatFormSessionEventListener,
                            public ICheckerEventListener {
public:
    CPlatFormDownloader(IJobDownloadEventListener* listener, const tzSmartPtr& libraryMutex);
    ~CPlatFormDownloader() override;

    // ---- IPlatFormSessionEventListener ----

    void OnPlatFormSessionCompleted(void* context) override;
    void OnPlatFormSessionFail(void* context, const char* url) override;
    void OnPlatFormFileCompleted(void* context, const JobFileEntry* entry) override;
    void OnPlatFormSessionProgress(void* context) override;
    void OnPlatFormFileOpened(const char* localPath, void* context) override;
    void OnPlatFormSessionError(void* context, std::uint32_t code, const char* url) override;

    // ---- ICheckerEventListener ----

    void OnCheckerCompleted(void* context, const CheckerResult* result) override;
    void OnCheckerFailed(void* context, std::uint32_t code, const char* url) override;

protected:
    std::uint32_t InternalBegin(CJob* job) override;
    void InternalStop(CJob* job) override;
    void CheckNetwork(CJob* job) override;

private:
    // A slot taken out of the list by the thread that removes it; empty when no slot matched (another
    // thread took it first). Until it goes, its job counts as being removed (WaitUntilRemoved), and the
    // downloader is not destroyed.
    class TakenSlot {
    public:
        TakenSlot(CPlatFormDownloader& owner, const CJob* job);
        TakenSlot(CPlatFormDownloader& owner, const PlatformJobSlot* slot);
        ~TakenSlot();
        TakenSlot(const TakenSlot&) = delete;
        TakenSlot& operator=(const TakenSlot&) = delete;

        explicit operator bool() const { return m_slot != nullptr; }
        PlatformJobSlot& operator*() const { return *m_slot; }

    private:
        template <class Match> void Take(Match match);

        CPlatFormDownloader& m_owner;
        std::unique_ptr<PlatformJobSlot> m_slot;
    };

    PlatformJobSlot& NewSlot(CJob* job);
    PlatformJobSlot* FindSlot(CJob* job);
    // Waits until no other thread removes a slot of the job.
    void WaitUntilRemoved(const CJob* job);
    // Detaches the slot's checker and session, then deletes the checker and the session (each waits for
    // its workers). Called without any lock held, by the thread that took the slot, never inside a report of
    // the slot's checker or session.
    void RemoveSlot(PlatformJobSlot& slot);
    // RemoveSlot for a slot that a report of its own checker or session took out: on the reaper (CReaper),
    // which lets go of the taken slot afterwards.
    void RemoveOnReaper(std::shared_ptr<TakenSlot> slot);
    void StartCheck(PlatformJobSlot& slot);
    // Downloads the job's files, each of the size the check found (by index in the job).
    void StartSession(PlatformJobSlot& slot, const std::vector<std::int64_t>& fileSizes);
    void UpdateProgress(PlatformJobSlot& slot);
    // Hands the bytes downloaded per file to the result reporter.
    void ReportJob(PlatformJobSlot& slot);
    // Where the result reporter takes a report.
    void QueueReport(const nwAgentReport& report);

    port::Mutex m_slotsLock;
    std::vector<std::unique_ptr<PlatformJobSlot>> m_slots GUARDED_BY(m_slotsLock);
    std::vector<const CJob*> m_jobsBeingRemoved GUARDED_BY(m_slotsLock); // the job of each TakenSlot alive
    std::condition_variable m_slotReleased;
    CPlatformReporter m_reporter; // lives until the destructor has removed the slots, whose workers report
};
