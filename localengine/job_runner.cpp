#include "localengine/job_runner.h"

#include "hivemesh/transport/net/nw_cdn_engine_reports.h"
#include "hivemesh/transport/net/nw_cdn_file_place.h"
#include "localengine/link_free_place.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string_view>

namespace {

constexpr char kDiskFullMessage[] = "not enough disk space";

// How long aria2 runs on before the engine's sockets are polled again. Each turn of aria2 moves at most
// 16 KiB per connection, so on a fast link a poll and aria2's status between single turns cost as many
// system calls as the download itself; a few milliseconds keep the protocol's answers prompt.
constexpr std::chrono::milliseconds kStepBudget(10);

// The mirrors of a URL list ('|' between them) that aria2 may fetch: http and https only, so that no
// other scheme (a torrent's magnet link, ftp) enters through the list.
std::vector<std::string> HttpMirrors(std::string_view urlList) {
    std::vector<std::string> mirrors;
    while (!urlList.empty()) {
        const std::size_t end = urlList.find('|');
        const std::string_view url = urlList.substr(0, end);
        std::string lower(url.substr(0, 8));
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (lower.starts_with("http://") || lower.starts_with("https://")) {
            mirrors.emplace_back(url);
        }
        urlList = end == std::string_view::npos ? std::string_view() : urlList.substr(end + 1);
    }
    return mirrors;
}

// The connections of one file in each download mode: mirrors at once, and connections to each. In high
// speed a single mirror gets all eight: aria2 reads at most 16 KiB from each connection in a turn of its
// loop, so more connections move more bytes for each of its turns (a fast loopback file came in about a
// fifth sooner than over two).
Aria2Downloads::Request MakeRequest(const EngineFile& file, std::uint8_t mode) {
    const bool highSpeed = mode != 1;
    return {HttpMirrors(file.fields.urlList), file.fields.folder, file.fields.fileName, highSpeed ? 8 : 4,
            highSpeed ? 8 : 1};
}

// "Start over": the file and aria2's control file beside it go, so that the download begins at byte 0.
void RemovePartialFile(const EngineFile& file) {
    std::error_code ignored;
    std::filesystem::remove(file.Path(), ignored);
    std::filesystem::remove(file.Path() + ".aria2", ignored);
}

void CopyText(char* field, std::size_t size, const std::string& text) {
    const std::size_t length = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

} // namespace

// ---- Requests ----

void JobRunner::AddJob(EngineConnection::Id from, nwCDNReceivedJob received, std::uint8_t mode,
                       Clock::time_point now) {
    bool known = false;
    const std::uint32_t engineJobId = ids_.IdFor(received.jobId, known);
    EngineJob& job = jobs_[received.jobId];
    job.owner = from;
    if (known && job.Active()) {
        // Added again while it runs: it goes on, reporting to this client from now on.
        ReportStarted(job);
        if (job.state == EngineJobState::AwaitingResumeReply) {
            Report(job, nwEncodeResumeQuery(job.jobId));
        }
        return;
    }
    EndDownloads(job);
    job.jobId = received.jobId;
    job.engineJobId = engineJobId;
    job.name = std::move(received.jobName);
    job.mode = mode;
    job.files.clear();
    for (nwCDNReceivedFile& fields : received.files) {
        EngineFile& file = job.files.emplace_back();
        file.fields = std::move(fields);
    }
    job.current = 0;
    job.startOver = false;
    ReportStarted(job);
    Begin(job, !known, now);
}

void JobRunner::StopJob(std::uint32_t jobId) {
    EngineJob* job = Find(jobId);
    if (job != nullptr && (job->Active() || job->state == EngineJobState::HeldOnDiskFull)) {
        EndDownloads(*job);
        job->state = EngineJobState::Stopped;
    }
}

void JobRunner::AnswerResume(EngineConnection::Id from, const nwCDNResumeReply& reply,
                             Clock::time_point now) {
    if (reply.applyToAll != 0) {
        standingResumeAnswers_[from] = reply.resume != 0;
    }
    EngineJob* job = Find(reply.jobId);
    if (job == nullptr || job->state != EngineJobState::AwaitingResumeReply) {
        return;
    }
    job->startOver = reply.resume == 0;
    Run(*job, now);
}

std::uint16_t JobRunner::ActiveJobs() const {
    const auto count = std::count_if(jobs_.begin(), jobs_.end(), [](const auto& entry) {
        return entry.second.Active() || entry.second.state == EngineJobState::HeldOnDiskFull;
    });
    return static_cast<std::uint16_t>(std::min<std::ptrdiff_t>(count, 0xFFFF));
}

void JobRunner::ClientGone(EngineConnection::Id client) {
    standingResumeAnswers_.erase(client);
    for (auto& [jobId, job] : jobs_) {
        if (job.owner == client) {
            StopJob(jobId);
        }
    }
}

// ---- The loop ----

void JobRunner::Turn(Clock::time_point now) {
    if (downloads_.Busy()) {
        downloads_.Steps(kStepBudget);
    }
    for (const Aria2Downloads::Finished& finished : downloads_.TakeFinished()) {
        OnDownloadEnded(finished);
    }
    for (auto& [jobId, job] : jobs_) {
        if (job.state != EngineJobState::Running) {
            continue;
        }
        const auto elapsed = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(now - job.started).count());
        if (elapsed > job.elapsedReported) {
            ReportProgress(job, elapsed);
        }
    }
}

std::optional<JobRunner::Clock::time_point> JobRunner::NextProgress() const {
    std::optional<Clock::time_point> next;
    for (const auto& [jobId, job] : jobs_) {
        if (job.state == EngineJobState::Running) {
            const Clock::time_point due = job.started + std::chrono::seconds(job.elapsedReported + 1);
            next = next ? std::min(*next, due) : due;
        }
    }
    return next;
}

// ---- Jobs ----

EngineJob* JobRunner::Find(std::uint32_t jobId) {
    const auto found = jobs_.find(jobId);
    return found != jobs_.end() ? &found->second : nullptr;
}

void JobRunner::ReportStarted(const EngineJob& job) {
    nwCDNJobStarted started;
    started.jobId = job.jobId;
    started.engineJobId = job.engineJobId;
    started.totalFiles = static_cast<std::uint32_t>(job.files.size());
    for (const EngineFile& file : job.files) {
        started.totalBytes += file.KnownSize();
    }
    Report(job, nwEncodeJobStarted(started));
    if (script_.unknownMessage) {
        nwFrame unknown(4);
        nwFrameWriter(unknown.Body(), unknown.BodySize()).U32(job.jobId);
        unknown.WriteFrameHeader(NW_GROUP_LOCAL_ENGINE, kTestUnknownMessageId);
        Report(job, unknown);
    }
    if (script_.networkBlip) {
        for (const std::uint16_t id : {CDNLC_NETWORK_LOST, CDNLC_NETWORK_RESTORED}) {
            nwFrame notice(sizeof(nwCDNNetworkNotice::bytes));
            notice.WriteFrameHeader(NW_GROUP_LOCAL_ENGINE, id);
            Report(job, notice);
        }
    }
}

void JobRunner::Begin(EngineJob& job, bool addedAnew, Clock::time_point now) {
    if (script_.jobFailure) {
        nwCDNJobFailed failed;
        failed.jobId = job.jobId;
        failed.unread4 = job.engineJobId;
        failed.reason = script_.jobFailure->c_str();
        Report(job, nwEncodeJobFailed(failed));
        job.state = EngineJobState::Ended;
        return;
    }
    if (addedAnew && script_.resumeQuery) {
        const auto standing = standingResumeAnswers_.find(job.owner);
        if (standing == standingResumeAnswers_.end()) {
            job.state = EngineJobState::AwaitingResumeReply;
            Report(job, nwEncodeResumeQuery(job.jobId));
            return;
        }
        job.startOver = !standing->second;
    }
    Run(job, now);
}

void JobRunner::Run(EngineJob& job, Clock::time_point now) {
    job.state = EngineJobState::Running;
    job.started = now;
    job.elapsedReported = 0;
    if (script_.diskFull && !job.files.empty()) {
        ReportDiskFull(job);
        return;
    }
    StartNextFile(job);
}

bool JobRunner::FailsAtOnce(const EngineFile& file) const {
    return !nwIsEngineFilePlace(file.fields.folder, file.fields.fileName) ||
           !IsLinkFreePlace(file.fields.folder, file.fields.fileName) ||
           HttpMirrors(file.fields.urlList).empty() || script_.failedFiles.contains(file.fields.fileName);
}

void JobRunner::StartNextFile(EngineJob& job) {
    for (; job.current < job.files.size(); ++job.current) {
        EngineFile& file = job.files[job.current];
        if (FailsAtOnce(file)) {
            file.state = EngineFileState::Failed;
            continue;
        }
        if (job.startOver) {
            RemovePartialFile(file);
        }
        const std::optional<Aria2Downloads::Gid> download = downloads_.Add(MakeRequest(file, job.mode));
        if (!download) {
            file.state = EngineFileState::Failed;
            continue;
        }
        file.state = EngineFileState::Downloading;
        file.download = download;
        downloadJobs_[*download] = job.jobId;
        return;
    }
    Complete(job);
}

void JobRunner::Complete(EngineJob& job) {
    nwCDNJobCompleted completed;
    completed.jobId = job.jobId;
    completed.engineJobId = job.engineJobId;
    completed.unread8 = static_cast<std::uint32_t>(job.files.size());
    completed.filesDone = job.Count(EngineFileState::Done);
    completed.filesFailed = job.Count(EngineFileState::Failed);
    Report(job, nwEncodeJobCompleted(completed));
    job.state = EngineJobState::Ended;
}

void JobRunner::OnDownloadEnded(const Aria2Downloads::Finished& finished) {
    const auto owner = downloadJobs_.find(finished.gid);
    if (owner == downloadJobs_.end()) {
        return; // a download that was ended on purpose
    }
    EngineJob* job = Find(owner->second);
    downloadJobs_.erase(owner);
    if (job == nullptr || job->state != EngineJobState::Running || job->current >= job->files.size() ||
        job->files[job->current].download != finished.gid) {
        return;
    }
    EngineFile& file = job->files[job->current];
    file.download.reset();
    switch (finished.outcome) {
    case Aria2Downloads::Outcome::Complete: {
        const std::optional<Aria2Downloads::Figures> figures = downloads_.Read(finished.gid);
        file.bytesDone = figures ? static_cast<std::uint64_t>(std::max<std::int64_t>(figures->totalBytes, 0))
                                 : file.KnownSize();
        file.state = EngineFileState::Done;
        nwCDNFileCompleted completed;
        completed.jobId = job->jobId;
        completed.engineJobId = job->engineJobId;
        CopyText(completed.localPath, sizeof completed.localPath, file.Path());
        completed.url = file.fields.urlList.c_str();
        Report(*job, nwEncodeFileCompleted(completed));
        break;
    }
    case Aria2Downloads::Outcome::Failed:
        if (finished.errorCode == Aria2Downloads::kErrorNotEnoughDiskSpace) {
            file.state = EngineFileState::Waiting;
            ReportDiskFull(*job);
            return;
        }
        file.state = EngineFileState::Failed;
        break;
    case Aria2Downloads::Outcome::Removed:
        file.state = EngineFileState::Failed;
        break;
    }
    ++job->current;
    StartNextFile(*job);
}

void JobRunner::ReportDiskFull(EngineJob& job) {
    nwCDNJobError error;
    error.jobId = job.jobId;
    error.engineJobId = job.engineJobId;
    error.errorType = CDNLC_ERROR_DISK_FULL;
    error.message = kDiskFullMessage;
    Report(job, nwEncodeJobError(error));
    job.state = EngineJobState::HeldOnDiskFull;
}

void JobRunner::EndDownloads(EngineJob& job) {
    for (EngineFile& file : job.files) {
        if (file.download) {
            downloads_.Remove(*file.download);
            downloadJobs_.erase(*file.download);
            file.download.reset();
            file.state = EngineFileState::Waiting;
        }
    }
}

void JobRunner::ReportProgress(EngineJob& job, std::uint64_t elapsedSeconds) {
    job.elapsedReported = elapsedSeconds;
    nwCDNJobProgress progress;
    progress.jobId = job.jobId;
    progress.engineJobId = job.engineJobId;
    progress.totalFiles = static_cast<std::uint32_t>(job.files.size());
    progress.filesDone = static_cast<std::uint32_t>(job.current);
    progress.elapsedSeconds = elapsedSeconds;
    nwCDNJobProgressEntry entry;
    for (const EngineFile& file : job.files) {
        if (file.state == EngineFileState::Done) {
            progress.totalBytes += file.bytesDone;
            progress.bytesDone += file.bytesDone;
            continue;
        }
        std::optional<Aria2Downloads::Figures> figures;
        if (file.download) {
            figures = downloads_.Read(*file.download);
        }
        if (!figures) {
            progress.totalBytes += file.KnownSize();
            continue;
        }
        entry.fileTotalBytes = std::max<std::uint64_t>(
            static_cast<std::uint64_t>(std::max<std::int64_t>(figures->totalBytes, 0)), file.KnownSize());
        entry.fileBytesDone = static_cast<std::uint64_t>(std::max<std::int64_t>(figures->bytesDone, 0));
        entry.fileSpeed = figures->speed;
        entry.text = file.fields.fileName.c_str();
        progress.totalBytes += entry.fileTotalBytes;
        progress.bytesDone += entry.fileBytesDone;
        progress.jobSpeed = figures->speed;
        progress.entryCount = 1;
        progress.entries = &entry;
    }
    Report(job, nwEncodeJobProgress(progress));
}
