#include "hivemesh/engine/plain_http/platform_downloader.h"

#include "hivemesh/engine/job.h"
#include "hivemesh/engine/request/reaper.h"
#include "hivemesh/transport/platform/cp_mutex.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "port/clock.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t kProgressNameChars = 65;

PlatformJobSlot& AsSlot(void* context) {
    return *static_cast<PlatformJobSlot*>(context);
}

std::int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(port::wallNow().time_since_epoch()).count();
}

} // namespace

CPlatFormDownloader::CPlatFormDownloader(IJobDownloadEventListener* listener, const tzSmartPtr& libraryMutex)
    : CJobDownloader(listener, libraryMutex), m_reporter(libraryMutex) {
    ut_LogWrite("[SDK]CPlatFormDownloader::CPlatFormDownloader()");
}

CPlatFormDownloader::~CPlatFormDownloader() {
    ut_LogWrite("[SDK]CPlatFormDownloader::~CPlatFormDownloader()");
    std::vector<std::unique_ptr<PlatformJobSlot>> slots;
    {
        port::MutexLock lock(m_slotsLock);
        slots.swap(m_slots);
    }
    for (const std::unique_ptr<PlatformJobSlot>& slot : slots) {
        RemoveSlot(*slot);
    }
    // A worker that took its slot out itself (completion, failed check) may still be removing it.
    port::MutexLock lock(m_slotsLock);
    while (!m_jobsBeingRemoved.empty()) {
        lock.wait(m_slotReleased);
    }
}

CPlatFormDownloader::TakenSlot::TakenSlot(CPlatFormDownloader& owner, const CJob* job) : m_owner(owner) {
    Take([job](const PlatformJobSlot& listed) { return listed.job == job; });
}

CPlatFormDownloader::TakenSlot::TakenSlot(CPlatFormDownloader& owner, const PlatformJobSlot* slot)
    : m_owner(owner) {
    Take([slot](const PlatformJobSlot& listed) { return &listed == slot; });
}

template <class Match> void CPlatFormDownloader::TakenSlot::Take(Match match) {
    port::MutexLock lock(m_owner.m_slotsLock);
    auto& slots = m_owner.m_slots;
    const auto found =
        std::find_if(slots.begin(), slots.end(), [&match](const auto& listed) { return match(*listed); });
    if (found == slots.end()) {
        return;
    }
    m_slot = std::move(*found);
    slots.erase(found);
    m_owner.m_jobsBeingRemoved.push_back(m_slot->job);
}

CPlatFormDownloader::TakenSlot::~TakenSlot() {
    if (!m_slot) {
        return;
    }
    const CJob* job = m_slot->job;
    m_slot.reset();
    port::MutexLock lock(m_owner.m_slotsLock);
    auto& removing = m_owner.m_jobsBeingRemoved;
    removing.erase(std::find(removing.begin(), removing.end(), job));
    // Under the lock: the destructor that waits for it may free the downloader as soon as it is released.
    m_owner.m_slotReleased.notify_all();
}

std::uint32_t CPlatFormDownloader::InternalBegin(CJob* job) {
    // Begin holds the library mutex already; it is taken here again for what follows.
    cpCMutexGuard lock(GetLibraryMutex());
    if (FindSlot(job) != nullptr) {
        return HIVEMESH_ERR_FAILED;
    }
    if (IsOffline()) {
        return HIVEMESH_ERR_OFFLINE;
    }
    ut_LogWrite("[SDK]CPlatFormDownloader::InternalBegin()");
    StartCheck(NewSlot(job));
    return HIVEMESH_OK;
}

void CPlatFormDownloader::InternalStop(CJob* job) {
    const TakenSlot slot(*this, job);
    if (!slot) {
        // No slot, or a worker took it out and still reports to the job: once that is done, nothing of
        // the stopped run reaches the job any more.
        WaitUntilRemoved(job);
        return;
    }
    ut_LogWrite("[SDK]CPlatFormDownloader::InternalStop()");
    ReportJob(*slot);
    RemoveSlot(*slot);
}

void CPlatFormDownloader::CheckNetwork(CJob* job) {
    CheckNetworkState(job);
}

PlatformJobSlot& CPlatFormDownloader::NewSlot(CJob* job) {
    port::MutexLock lock(m_slotsLock);
    m_slots.push_back(std::make_unique<PlatformJobSlot>(job));
    return *m_slots.back();
}

PlatformJobSlot* CPlatFormDownloader::FindSlot(CJob* job) {
    port::MutexLock lock(m_slotsLock);
    const auto found =
        std::find_if(m_slots.begin(), m_slots.end(), [job](const auto& slot) { return slot->job == job; });
    return found == m_slots.end() ? nullptr : found->get();
}

void CPlatFormDownloader::WaitUntilRemoved(const CJob* job) {
    port::MutexLock lock(m_slotsLock);
    while (std::find(m_jobsBeingRemoved.begin(), m_jobsBeingRemoved.end(), job) != m_jobsBeingRemoved.end()) {
        lock.wait(m_slotReleased);
    }
}

void CPlatFormDownloader::RemoveSlot(PlatformJobSlot& slot) {
    // From here on nothing new starts in the slot: a check that completes now starts no session.
    CPlatformFileSizeChecker* checker = nullptr;
    {
        port::MutexLock lock(slot.lock);
        slot.removed = true;
        checker = slot.checker.get();
    }
    // Detached while the slot is whole: a report in progress (a check completing and starting the
    // download, a session opening a file) still finds the checker and the session in it, and none comes
    // after. The session starts only inside the checker's report, so once the checker is detached the
    // session is made and started, or never will be.
    if (checker != nullptr) {
        checker->SetListener(nullptr, nullptr);
    }
    CPlatformSession* session = nullptr;
    {
        port::MutexLock lock(slot.lock);
        session = slot.session.get();
    }
    if (session != nullptr) {
        session->SetListener(nullptr, nullptr);
    }
    std::unique_ptr<CPlatformFileSizeChecker> ownedChecker;
    std::unique_ptr<CPlatformSession> ownedSession;
    {
        port::MutexLock lock(slot.lock);
        ownedChecker = std::move(slot.checker);
        ownedSession = std::move(slot.session);
    }
    // Each waits for its workers, except the calling one.
    ownedChecker.reset();
    ownedSession.reset();
}

void CPlatFormDownloader::StartCheck(PlatformJobSlot& slot) {
    CPlatformFileSizeChecker* checker = nullptr;
    {
        port::MutexLock lock(slot.lock);
        slot.checker = std::make_unique<CPlatformFileSizeChecker>(this, &slot);
        checker = slot.checker.get();
    }
    checker->Start(slot.job->GetFiles());
}

void CPlatFormDownloader::StartSession(PlatformJobSlot& slot, const std::vector<std::int64_t>& fileSizes) {
    // Runs inside the checker's report, which a removal of the slot waits for (it detaches the checker
    // first): the session cannot go while it starts. Started without the slot's lock, which its first
    // report (the file opened) takes.
    CPlatformSession* session = nullptr;
    {
        port::MutexLock lock(slot.lock);
        if (slot.removed) {
            return;
        }
        slot.session = std::make_unique<CPlatformSession>(this, &slot);
        session = slot.session.get();
    }
    session->Start(slot.job->GetFiles(), fileSizes);
}

void CPlatFormDownloader::OnCheckerCompleted(void* context, const CheckerResult* result) {
    PlatformJobSlot& slot = AsSlot(context);
    ut_LogWrite("[SDK]CPlatFormDownloader::OnCheckerCompleted() - FileSizeCheck Completed.");
    {
        port::MutexLock lock(slot.lock);
        if (slot.removed) {
            return;
        }
        slot.cbTotal = result->cbTotal;
        slot.cbDone = result->cbDone;
        slot.totalFiles = result->fileCount;
        slot.startTime = NowSeconds();
    }
    NotifyJobStart(slot.job, result->fileCount, result->cbTotal);
    StartSession(slot, result->fileSizes);
}

void CPlatFormDownloader::OnCheckerFailed(void* context, std::uint32_t code, const char* url) {
    PlatformJobSlot& slot = AsSlot(context);
    auto owned = std::make_shared<TakenSlot>(*this, &slot);
    if (!*owned) {
        return; // a stop removes the slot right now
    }
    NotifyErrorAndRemove(slot.job, code, url);
    RemoveOnReaper(std::move(owned));
}

void CPlatFormDownloader::OnPlatFormFileOpened(const char*, void* context) {
    PlatformJobSlot& slot = AsSlot(context);
    port::MutexLock lock(slot.lock);
    const CPlatformSession::Progress progress = slot.session->GetProgress();
    if (progress.hasFile && slot.countedFile != static_cast<std::int64_t>(progress.fileIndex)) {
        slot.countedFile = progress.fileIndex;
        slot.countedOffset = progress.resumeOffset;
        slot.cbDone += progress.resumeOffset;
    }
}

void CPlatFormDownloader::OnPlatFormSessionProgress(void* context) {
    UpdateProgress(AsSlot(context));
}

void CPlatFormDownloader::OnPlatFormFileCompleted(void* context, const JobFileEntry* entry) {
    PlatformJobSlot& slot = AsSlot(context);
    ut_LogPrintf("[SDK]CPlatFormDownloader::OnPlatFormFileCompleted() - url=%s", entry->urlList.c_str());
    {
        port::MutexLock lock(slot.lock);
        ++slot.doneFiles;
    }
    NotifyFileDone(slot.job, entry->fullPath().c_str(), nullptr, entry->urlList.c_str());
}

void CPlatFormDownloader::OnPlatFormSessionError(void* context, std::uint32_t code, const char* url) {
    NotifyError(AsSlot(context).job, code, url);
}

void CPlatFormDownloader::OnPlatFormSessionFail(void* context, const char* url) {
    ut_LogPrintf("[SDK]CPlatFormDownloader::OnPlatFormSessionFail() - url=%s", url);
    // The slot and its session stay until the job is stopped.
    NotifyError(AsSlot(context).job, HIVEMESH_JOBERR_DOWNLOAD_FAILED, url);
}

void CPlatFormDownloader::OnPlatFormSessionCompleted(void* context) {
    PlatformJobSlot& slot = AsSlot(context);
    ut_LogWrite("[SDK]CPlatFormDownloader::OnPlatFormSessionCompleted() - Job download completed.");
    std::uint32_t done = 0;
    {
        port::MutexLock lock(slot.lock);
        done = slot.doneFiles;
    }
    // Whoever takes the slot out of the list reports the job: a stop that races the completion takes it
    // first or finds it gone, so the job is reported once.
    auto owned = std::make_shared<TakenSlot>(*this, &slot);
    if (!*owned) {
        return; // a stop removes the slot right now
    }
    ReportJob(slot);
    UpdateProgress(slot);
    NotifyComplete(slot.job, done, 0);
    RemoveOnReaper(std::move(owned));
}

void CPlatFormDownloader::RemoveOnReaper(std::shared_ptr<TakenSlot> slot) {
    // The slot's removal detaches the reporting checker or session, which waits for this report to return,
    // and the slot is freed once the reaper lets go of it.
    CReaper::Library().Run([this, slot = std::move(slot)] { RemoveSlot(**slot); });
}

void CPlatFormDownloader::UpdateProgress(PlatformJobSlot& slot) {
    HIVEMESH_JOB_PROGRESS record{};
    {
        port::MutexLock lock(slot.lock);
        if (!slot.session) {
            return;
        }
        const CPlatformSession::Progress progress = slot.session->GetProgress();
        if (progress.hasFile && slot.countedFile == static_cast<std::int64_t>(progress.fileIndex) &&
            progress.resumeOffset < slot.countedOffset) {
            // The file started again from byte 0: the bytes it held before are gone.
            slot.cbDone -= slot.countedOffset - progress.resumeOffset;
            slot.countedOffset = progress.resumeOffset;
        }
        record.cbTotal = slot.cbTotal;
        record.cbDone = progress.bytesWritten + slot.cbDone;
        record.totalFiles = slot.totalFiles;
        record.doneFiles = slot.doneFiles;
        record.elapsedSec = static_cast<std::uint64_t>(GetElapsedSec(slot.startTime));
        const auto cbDone = static_cast<std::int64_t>(record.cbDone);
        // The bytes this download moved, not those it found on disk: a resumed job is no faster for them.
        record.speed = GetSpeed(static_cast<std::int64_t>(progress.bytesWritten),
                                static_cast<std::int64_t>(record.elapsedSec));
        record.remainSec = GetRemainSec(record.cbTotal, record.cbDone, record.speed);
        record.percent = GetPercent(static_cast<std::int64_t>(record.cbTotal), cbDone);
        if (progress.hasFile) {
            record.fileIdx = progress.fileIndex;
            record.cbFileTotal = static_cast<std::uint64_t>(progress.fileSize);
            record.cbFileDone = progress.fileDone;
            record.fileSpeed = record.speed;
            record.fileRemainSec = GetRemainSec(record.cbFileTotal, record.cbFileDone, record.speed);
            record.filePercent = GetPercent(progress.fileSize, static_cast<std::int64_t>(record.cbFileDone));
            std::memcpy(record.fileName, progress.fileName.data(),
                        std::min(progress.fileName.size(), kProgressNameChars));
        }
    }
    NotifyProgress(slot.job, &record);
}

void CPlatFormDownloader::ReportJob(PlatformJobSlot& slot) {
    std::vector<nwAgentReportRecord> records;
    {
        port::MutexLock lock(slot.lock);
        if (!slot.session) {
            return;
        }
        records = slot.session->BuildReport();
    }
    if (records.empty()) {
        return;
    }
    QueueReport(nwAgentReport{static_cast<std::uint32_t>(records.size()), records.data()});
}

void CPlatFormDownloader::QueueReport(const nwAgentReport& report) {
    m_reporter.Queue(&report);
}
