#include "hivemesh/engine/plain_http/platform_downloader.h"

#include "hivemesh/engine/job.h"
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
    : CJobDownloader(listener, libraryMutex) {
    ut_LogWrite("[SDK]CPlatFormDownloader::CPlatFormDownloader()");
}

CPlatFormDownloader::~CPlatFormDownloader() {
    ut_LogWrite("[SDK]CPlatFormDownloader::~CPlatFormDownloader()");
    std::vector<std::unique_ptr<PlatformJobSlot>> slots;
    {
        std::lock_guard lock(m_slotsLock);
        slots.swap(m_slots);
    }
    for (std::unique_ptr<PlatformJobSlot>& slot : slots) {
        RemoveSlot(std::move(slot));
    }
}

std::uint32_t CPlatFormDownloader::InternalBegin(CJob* job) {
    if (FindSlot(job) != nullptr) {
        return HIVEMESH_ERR_FAILED;
    }
    if (IsOffline()) {
        return HIVEMESH_ERR_OFFLINE;
    }
    ut_LogWrite("[SDK]CPlatFormDownloader::InternalBegin()");
    cpCMutexGuard lock(GetLibraryMutex());
    StartCheck(NewSlot(job));
    return HIVEMESH_OK;
}

void CPlatFormDownloader::InternalStop(CJob* job) {
    PlatformJobSlot* listed = FindSlot(job);
    if (listed == nullptr) {
        return;
    }
    ut_LogWrite("[SDK]CPlatFormDownloader::InternalStop()");
    std::unique_ptr<PlatformJobSlot> slot = TakeSlot(listed);
    if (!slot) {
        return;
    }
    ReportJob(*slot);
    RemoveSlot(std::move(slot));
}

void CPlatFormDownloader::CheckNetwork(CJob* job) {
    CheckNetworkState(job);
}

PlatformJobSlot& CPlatFormDownloader::NewSlot(CJob* job) {
    std::lock_guard lock(m_slotsLock);
    m_slots.push_back(std::make_unique<PlatformJobSlot>(job));
    return *m_slots.back();
}

PlatformJobSlot* CPlatFormDownloader::FindSlot(CJob* job) {
    std::lock_guard lock(m_slotsLock);
    const auto found =
        std::find_if(m_slots.begin(), m_slots.end(), [job](const auto& slot) { return slot->job == job; });
    return found == m_slots.end() ? nullptr : found->get();
}

std::unique_ptr<PlatformJobSlot> CPlatFormDownloader::TakeSlot(const PlatformJobSlot* slot) {
    std::lock_guard lock(m_slotsLock);
    const auto found = std::find_if(m_slots.begin(), m_slots.end(),
                                    [slot](const auto& listed) { return listed.get() == slot; });
    if (found == m_slots.end()) {
        return nullptr;
    }
    std::unique_ptr<PlatformJobSlot> taken = std::move(*found);
    m_slots.erase(found);
    return taken;
}

void CPlatFormDownloader::RemoveSlot(std::unique_ptr<PlatformJobSlot> slot) {
    std::unique_ptr<CPlatformFileSizeChecker> checker;
    {
        std::lock_guard lock(slot->lock);
        slot->removed = true;
        checker = std::move(slot->checker);
    }
    if (checker) {
        checker->SetListener(nullptr, nullptr);
        // Waits for every worker of the check, also one that is starting the download right now.
        checker.reset();
    }
    std::unique_ptr<CPlatformSession> session;
    {
        std::lock_guard lock(slot->lock);
        session = std::move(slot->session);
    }
    if (session) {
        session->SetListener(nullptr, nullptr);
        session.reset();
    }
}

void CPlatFormDownloader::StartCheck(PlatformJobSlot& slot) {
    CPlatformFileSizeChecker* checker = nullptr;
    {
        std::lock_guard lock(slot.lock);
        slot.checker = std::make_unique<CPlatformFileSizeChecker>();
        slot.checker->SetListener(this, &slot);
        checker = slot.checker.get();
    }
    checker->Start(slot.job->GetFiles());
}

void CPlatFormDownloader::StartSession(PlatformJobSlot& slot) {
    // The slot's lock is held while the session starts, so that a removal of the slot (which takes the
    // session out under that lock) cannot delete the session under the starting thread's feet.
    std::lock_guard lock(slot.lock);
    if (slot.removed) {
        return;
    }
    slot.session = std::make_unique<CPlatformSession>();
    slot.session->SetListener(this, &slot);
    slot.session->Start(slot.job->GetFiles());
}

void CPlatFormDownloader::OnCheckerCompleted(void* context, const CheckerResult* result) {
    PlatformJobSlot& slot = AsSlot(context);
    ut_LogWrite("[SDK]CPlatFormDownloader::OnCheckerCompleted() - FileSizeCheck Completed.");
    {
        std::lock_guard lock(slot.lock);
        if (slot.removed) {
            return;
        }
        slot.cbTotal = result->cbTotal;
        slot.cbDone = result->cbDone;
        slot.totalFiles = result->fileCount;
        slot.startTime = NowSeconds();
    }
    NotifyJobStart(slot.job, result->fileCount, result->cbTotal);
    StartSession(slot);
}

void CPlatFormDownloader::OnCheckerFailed(void* context, std::uint32_t code, const char* url) {
    PlatformJobSlot& slot = AsSlot(context);
    CJob* job = slot.job;
    // The URL lives in the failing session, which goes with the slot.
    const std::string text = url;
    std::unique_ptr<PlatformJobSlot> owned = TakeSlot(&slot);
    if (!owned) {
        return; // a stop removes the slot right now
    }
    RemoveSlot(std::move(owned));
    NotifyErrorAndRemove(job, code, text.c_str());
}

void CPlatFormDownloader::OnPlatFormFileOpened(const char*, void* context) {
    PlatformJobSlot& slot = AsSlot(context);
    std::lock_guard lock(slot.lock);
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
        std::lock_guard lock(slot.lock);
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
        std::lock_guard lock(slot.lock);
        done = slot.doneFiles;
    }
    ReportJob(slot);
    UpdateProgress(slot);
    std::unique_ptr<PlatformJobSlot> owned = TakeSlot(&slot);
    if (!owned) {
        return; // a stop removes the slot right now
    }
    NotifyComplete(slot.job, done, 0);
    // Runs on the session's last worker: the session is deleted without waiting for itself.
    RemoveSlot(std::move(owned));
}

void CPlatFormDownloader::UpdateProgress(PlatformJobSlot& slot) {
    HIVEMESH_JOB_PROGRESS record{};
    {
        std::lock_guard lock(slot.lock);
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
        record.speed = GetSpeed(cbDone, static_cast<std::int64_t>(record.elapsedSec));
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
        std::lock_guard lock(slot.lock);
        if (!slot.session) {
            return;
        }
        // The count and the records describe one state: the session may still be writing.
        const auto files = slot.session->LockFiles();
        std::uint32_t count = 0;
        slot.session->BuildReport(nullptr, count);
        if (count == 0) {
            return;
        }
        records.resize(count);
        slot.session->BuildReport(records.data(), count);
    }
    QueueReport(nwAgentReport{static_cast<std::uint32_t>(records.size()), records.data()});
}

void CPlatFormDownloader::QueueReport(const nwAgentReport&) {}
