/*
 * Implements the shared base of the job downloaders: a list of job pointers guarded by the library
 * mutex, an offline flag and a one-second timer that runs while any job is listed. Begin lists a
 * job and starts the timer before handing it to InternalBegin. Stop, completion and
 * error-with-removal unlist it, and the timer stops once the list is empty. Each Notify operation
 * forwards a report to the job only while it is still listed, so reports that arrive after a stop
 * are dropped. The static formulas turn byte counts and seconds into speed, remaining time and
 * percent.
 */
#include "hivemesh/engine/job_downloader.h"

#include "hivemesh/engine/job.h"
#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/platform/cp_mutex.h"
#include "hivemesh/transport/platform/cp_timer.h"
#include "port/clock.h"
#include "port/network_state.h"

#include <algorithm>
#include <chrono>

namespace {

constexpr std::uint32_t kTickIntervalMs = 1000;
constexpr std::uint32_t kTickTag = 0xFFFFFFFF;

} // namespace

CJobDownloader::CJobDownloader(IJobDownloadEventListener* listener, const tzSmartPtr& libraryMutex)
    : m_pListener(listener), m_spLibraryMutex(libraryMutex) {}

CJobDownloader::~CJobDownloader() {
    // Stops the timer first, because its callback was given a raw pointer to this object.
    cpCMutexGuard lock(m_spLibraryMutex);
    StopTick();
}

std::uint32_t CJobDownloader::Begin(CJob* job) {
    cpCMutexGuard lock(m_spLibraryMutex);
    if (FindJob(job) != nullptr) {
        return HIVEMESH_ERR_ALREADY_RUNNING;
    }
    // Cleared so a fresh begin is not answered with HIVEMESH_ERR_OFFLINE at once; a subclass that
    // calls CheckNetworkState sets it again on the next tick if the network is still down.
    m_offline = 0;
    job->SetState(JobState::Running);
    m_jobs.push_back(job);
    StartTick();
    return InternalBegin(job);
}

std::uint32_t CJobDownloader::Stop(CJob* job) {
    {
        cpCMutexGuard lock(m_spLibraryMutex);
        // Unlisted under the lock before InternalStop, so the Notify operations drop any reports
        // its workers send afterwards.
        if (FindJob(job, true) == nullptr) {
            return HIVEMESH_ERR_NOT_RUNNING;
        }
        job->SetState(JobState::Idle);
        StopTickIfIdle();
    }
    // The subclass may wait here for its workers, and they report through the Notify operations, which
    // take the library mutex: so the mutex is given back first.
    InternalStop(job);
    return HIVEMESH_OK;
}

std::uint32_t CJobDownloader::SetOption(CJob* job, std::uint8_t resume, std::uint8_t applyToAll) {
    cpCMutexGuard lock(m_spLibraryMutex);
    if (FindJob(job) == nullptr) {
        return HIVEMESH_ERR_NOT_RUNNING;
    }
    SetJobResume(job, resume, applyToAll);
    return HIVEMESH_OK;
}

std::uint32_t CJobDownloader::SetJobResume(CJob*, std::uint8_t, std::uint8_t) {
    return HIVEMESH_OK;
}

CJob* CJobDownloader::FindJob(CJob* job, bool remove) {
    // The library mutex is recursive, so callers that already hold it may call this.
    cpCMutexGuard lock(m_spLibraryMutex);
    const auto found = std::find(m_jobs.begin(), m_jobs.end(), job);
    if (found == m_jobs.end()) {
        return nullptr;
    }
    if (remove) {
        m_jobs.erase(found);
    }
    return job;
}

std::vector<CJob*> CJobDownloader::GetJobs() {
    cpCMutexGuard lock(m_spLibraryMutex);
    return m_jobs;
}

// The loops below walk a snapshot of the list and skip a job that is no longer listed when its turn comes:
// a report may raise an event whose callback stops or deletes jobs on this same thread.

void CJobDownloader::BeginAllJobs() {
    cpCMutexGuard lock(m_spLibraryMutex);
    for (CJob* job : GetJobs()) {
        if (FindJob(job) != nullptr) {
            InternalBegin(job);
        }
    }
}

void CJobDownloader::RemoveJob(CJob* job) {
    cpCMutexGuard lock(m_spLibraryMutex);
    FindJob(job, true);
    StopTickIfIdle();
}

void CJobDownloader::ForgetJobs() {
    cpCMutexGuard lock(m_spLibraryMutex);
    m_jobs.clear();
    StopTick();
}

void CJobDownloader::OnNetworkDown() {
    cpCMutexGuard lock(m_spLibraryMutex);
    for (CJob* job : GetJobs()) {
        if (FindJob(job) != nullptr) {
            m_offline = 1;
            NotifyError(job, HIVEMESH_JOBERR_NETWORK_DOWN, nullptr);
        }
    }
}

void CJobDownloader::CheckNetworkState(CJob* job) {
    cpCMutexGuard lock(m_spLibraryMutex);
    const bool connected = port::isNetworkConnected();
    // Acts only on a change: for example, two ticks in a row without a connection report the
    // network down once, since the first tick sets the flag.
    if (!connected && m_offline == 0) {
        m_offline = 1;
        OnNetworkDown();
    } else if (connected && m_offline == 1) {
        m_offline = 0;
        // Only this job gets the restore; the flag is cleared here, so the other listed jobs do
        // not get it on this tick.
        NotifyError(job, HIVEMESH_JOBERR_NETWORK_RESTORED, nullptr);
    }
}

void CJobDownloader::NotifyJobStart(CJob* job, std::uint32_t totalFiles, std::uint64_t cbTotal) {
    cpCMutexGuard lock(m_spLibraryMutex);
    if (FindJob(job) != nullptr) {
        job->OnStart(totalFiles, cbTotal);
    }
}

void CJobDownloader::NotifyProgress(CJob* job, const HIVEMESH_JOB_PROGRESS* progress) {
    cpCMutexGuard lock(m_spLibraryMutex);
    if (FindJob(job) != nullptr) {
        job->SetProgress(progress);
    }
}

void CJobDownloader::NotifyFileDone(CJob* job, const char* path, const char* shownPath, const char* urlList) {
    cpCMutexGuard lock(m_spLibraryMutex);
    if (FindJob(job) != nullptr) {
        job->OnFileDone(path, shownPath, urlList);
    }
}

void CJobDownloader::NotifyError(CJob* job, std::uint32_t code, const char* text) {
    cpCMutexGuard lock(m_spLibraryMutex);
    if (FindJob(job) != nullptr) {
        job->AddError(code, text);
    }
}

void CJobDownloader::NotifyErrorAndRemove(CJob* job, std::uint32_t code, const char* text) {
    cpCMutexGuard lock(m_spLibraryMutex);
    // Unlisted before AddError, so a callback raised by the report finds the job no longer running
    // here.
    if (FindJob(job, true) != nullptr) {
        job->AddError(code, text);
    }
}

void CJobDownloader::NotifyComplete(CJob* job, std::uint32_t doneFiles, std::uint32_t failed) {
    cpCMutexGuard lock(m_spLibraryMutex);
    if (FindJob(job, true) != nullptr) {
        job->OnComplete(doneFiles, failed);
        StopTickIfIdle();
    }
}

std::int64_t CJobDownloader::GetElapsedSec(std::int64_t start) {
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(port::wallNow().time_since_epoch());
    return static_cast<std::int64_t>(now.count()) - start;
}

std::uint32_t CJobDownloader::GetSpeed(std::int64_t bytes, std::int64_t elapsedSec) {
    // For example, 5000 bytes over 4 seconds give 1250; 5000 bytes over 0 seconds give 0.
    if (elapsedSec <= 0 || bytes < 0) {
        return 0;
    }
    return static_cast<std::uint32_t>(bytes / elapsedSec);
}

std::uint64_t CJobDownloader::GetRemainSec(std::uint64_t total, std::uint64_t done, std::uint32_t speed) {
    // For example, total 1000, done 400 and speed 0 give divisor 1 and an answer of 600 seconds.
    const std::int64_t divisor = speed == 0 ? 1 : static_cast<std::int64_t>(speed);
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(total - done) / divisor);
}

std::uint32_t CJobDownloader::GetPercent(std::int64_t total, std::int64_t done) {
    // For example, total 200 and done 50 give 25; integer division rounds down.
    if (total <= 0 || done <= 0) {
        return 0;
    }
    return static_cast<std::uint32_t>(done * 100 / total);
}

void CJobDownloader::OnTick(void* context) {
    CJobDownloader* self = static_cast<CJobDownloader*>(context);
    cpCMutexGuard lock(self->m_spLibraryMutex);
    for (CJob* job : self->GetJobs()) {
        if (self->FindJob(job) != nullptr) {
            self->CheckNetwork(job);
        }
        // Checked again because the network report of CheckNetwork may have unlisted the job.
        if (self->FindJob(job) != nullptr) {
            job->OnTick();
        }
    }
}

void CJobDownloader::StartTick() {
    // There is at most one timer: a later Begin keeps the running one.
    if (m_spTickTimer) {
        return;
    }
    tzSmartPtr timer;
    // When the timer cannot be made, the jobs run without ticks and Begin still proceeds.
    if (!timer.CreateInstance(CLSID_cpCTimer)) {
        return;
    }
    timer.As<cpCTimer>()->Start(kTickIntervalMs, &CJobDownloader::OnTick, this, kTickTag, m_spLibraryMutex);
    m_spTickTimer = timer;
}

void CJobDownloader::StopTickIfIdle() {
    if (m_jobs.empty()) {
        StopTick();
    }
}

void CJobDownloader::StopTick() {
    if (m_spTickTimer) {
        m_spTickTimer.As<cpCTimer>()->Stop();
        m_spTickTimer = nullptr;
    }
}
