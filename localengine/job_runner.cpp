#include "localengine/job_runner.h"

#include "hivemesh/transport/net/nw_cdn_engine_reports.h"
#include "hivemesh/transport/net/nw_cdn_file_place.h"
#include "hivemesh/transport/net/nw_cdn_file_writer.h"
#include "hivemesh/transport/net/nw_cdn_part_file.h"
#include "localengine/engine_part_files.h"
#include "localengine/job_progress.h"

#include <algorithm>
#include <cstring>
#include <malloc.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kDiskFullMessage[] = "not enough disk space";
constexpr char kTooManyJobsMessage[] = "too many jobs";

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
// fifth sooner than over two). aria2 writes the part file; it takes the file's name once complete.
Aria2Downloads::Request MakeRequest(const EngineFile& file, nwFileWriter writer, std::uint64_t held,
                                    std::uint8_t mode) {
    const bool highSpeed = mode != 1;
    return {HttpMirrors(file.fields.urlList),
            std::move(writer),
            held,
            file.fields.fileSize,
            highSpeed ? 8 : 4,
            highSpeed ? 8 : 1};
}

void CopyText(char* field, std::size_t size, const std::string& text) {
    const std::size_t length = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

// Hands the memory that the allocator holds free back to the system: a client's jobs can free hundreds of
// MiB at once, which the engine, idle afterwards, would otherwise keep for its whole run.
void GiveFreedMemoryBack() {
    malloc_trim(0);
}

} // namespace

// ---- Requests ----

void JobRunner::AddJob(EngineConnection::Id from, nwCDNReceivedJob received, std::uint8_t mode,
                       Clock::time_point now) {
    const EngineJobKey key{from, received.jobId};
    EngineJob* held = Find(key);
    if (held != nullptr && held->Active()) {
        // Added again while it runs: it goes on.
        ReportStarted(*held);
        if (held->state == EngineJobState::AwaitingResumeReply) {
            Report(*held, nwEncodeResumeQuery(held->jobId()));
        }
        return;
    }
    bool known = false;
    const std::uint32_t engineJobId =
        ids_.IdFor(key, known, [this](const EngineJobKey& job) { return jobs_.contains(job); });
    if (held != nullptr) {
        EndDownloads(*held);
    } else if (!MakeRoomFor(key)) {
        nwCDNJobFailed failed;
        failed.jobId = received.jobId;
        failed.unread4 = engineJobId;
        failed.reason = kTooManyJobsMessage;
        sink_.SendTo(from, nwEncodeJobFailed(failed));
        return;
    }
    EngineJob& job = jobs_[key] = EngineJob{};
    job.key = key;
    job.engineJobId = engineJobId;
    job.mode = mode;
    job.files.reserve(received.files.size());
    for (nwCDNReceivedFile& fields : received.files) {
        if (nwIsEngineFilePlace(fields.folder, fields.fileName)) {
            job.folderPins.Pin(fields.folder);
        }
        job.files.emplace_back().fields = std::move(fields);
    }
    ReportStarted(job);
    Begin(job, !known, now);
}

bool JobRunner::MakeRoomFor(const EngineJobKey& key) {
    std::size_t count = 0;
    std::optional<EngineJobKey> oldestIdle;
    for (auto it = jobs_.lower_bound({key.first, 0}); it != jobs_.end() && it->first.first == key.first;
         ++it) {
        ++count;
        if (!it->second.Active() && !oldestIdle) {
            oldestIdle = it->first;
        }
    }
    if (count < kMaxJobsPerClient) {
        return true;
    }
    if (!oldestIdle) {
        return false;
    }
    EndDownloads(jobs_.at(*oldestIdle));
    jobs_.erase(*oldestIdle);
    return true;
}

void JobRunner::StopJob(EngineConnection::Id from, std::uint32_t jobId) {
    EngineJob* job = Find({from, jobId});
    if (job != nullptr && (job->Active() || job->state == EngineJobState::HeldOnDiskFull)) {
        EndDownloads(*job);
        // A client that adds the job again sends its whole file list again: a stopped job keeps its place
        // and its id, not the files, whose URL lists can take tens of MiB.
        EngineJob stopped;
        stopped.key = job->key;
        stopped.engineJobId = job->engineJobId;
        stopped.mode = job->mode;
        stopped.state = EngineJobState::Stopped;
        *job = std::move(stopped);
        GiveFreedMemoryBack();
    }
}

void JobRunner::AnswerResume(EngineConnection::Id from, const nwCDNResumeReply& reply,
                             Clock::time_point now) {
    if (reply.applyToAll != 0) {
        standingResumeAnswers_[from] = reply.resume != 0;
    }
    EngineJob* job = Find({from, reply.jobId});
    if (job == nullptr || job->state != EngineJobState::AwaitingResumeReply) {
        return;
    }
    job->startOver = reply.resume == 0;
    Run(*job, now);
}

std::uint16_t JobRunner::ActiveJobs(EngineConnection::Id from) const {
    std::size_t count = 0;
    for (auto it = jobs_.lower_bound({from, 0}); it != jobs_.end() && it->first.first == from; ++it) {
        count += it->second.Active() || it->second.state == EngineJobState::HeldOnDiskFull;
    }
    return static_cast<std::uint16_t>(std::min<std::size_t>(count, 0xFFFF));
}

void JobRunner::ClientGone(EngineConnection::Id client) {
    standingResumeAnswers_.erase(client);
    const auto first = jobs_.lower_bound({client, 0});
    auto last = first;
    for (; last != jobs_.end() && last->first.first == client; ++last) {
        EndDownloads(last->second);
    }
    const bool heldJobs = first != last;
    jobs_.erase(first, last);
    ids_.ForgetClient(client);
    FeedDownloads();
    if (heldJobs) {
        GiveFreedMemoryBack();
    }
}

// ---- The loop ----

void JobRunner::Turn(Clock::time_point now) {
    if (downloads_.Busy()) {
        downloads_.Steps(kStepBudget);
    }
    for (const Aria2Downloads::Event& event : downloads_.TakeEvents()) {
        OnDownloadEvent(event);
    }
    FeedDownloads();
    for (auto& [key, job] : jobs_) {
        if (job.state == EngineJobState::Running) {
            const std::uint64_t elapsed = ElapsedSeconds(job, now);
            if (elapsed > job.elapsedReported) {
                ReportProgress(job, elapsed);
            }
        }
    }
    for (const EngineJobKey& key : std::exchange(ended_, {})) {
        const EngineJob* job = Find(key);
        if (job != nullptr && job->state == EngineJobState::Ended) {
            jobs_.erase(key);
        }
    }
}

std::optional<JobRunner::Clock::time_point> JobRunner::NextProgress() const {
    std::optional<Clock::time_point> next;
    for (const auto& [key, job] : jobs_) {
        if (job.state == EngineJobState::Running) {
            const Clock::time_point due = job.started + std::chrono::seconds(job.elapsedReported + 1);
            next = next ? std::min(*next, due) : due;
        }
    }
    return next;
}

std::uint64_t JobRunner::ElapsedSeconds(const EngineJob& job, Clock::time_point now) const {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(now - job.started).count());
}

// ---- Jobs ----

EngineJob* JobRunner::Find(const EngineJobKey& key) {
    const auto found = jobs_.find(key);
    return found != jobs_.end() ? &found->second : nullptr;
}

void JobRunner::ReportStarted(const EngineJob& job) {
    nwCDNJobStarted started;
    started.jobId = job.jobId();
    started.engineJobId = job.engineJobId;
    started.totalFiles = static_cast<std::uint32_t>(job.files.size());
    for (const EngineFile& file : job.files) {
        started.totalBytes += file.KnownSize();
    }
    Report(job, nwEncodeJobStarted(started));
    if (script_.unknownMessage) {
        nwFrame unknown(4);
        nwFrameWriter(unknown.Body(), unknown.BodySize()).U32(job.jobId());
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
        failed.jobId = job.jobId();
        failed.unread4 = job.engineJobId;
        failed.reason = script_.jobFailure->c_str();
        Report(job, nwEncodeJobFailed(failed));
        End(job);
        return;
    }
    if (addedAnew && script_.resumeQuery) {
        const auto standing = standingResumeAnswers_.find(job.owner());
        if (standing == standingResumeAnswers_.end()) {
            job.state = EngineJobState::AwaitingResumeReply;
            Report(job, nwEncodeResumeQuery(job.jobId()));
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
    job.bytesReported = 0;
    job.nextToQueue = 0;
    job.downloading.clear();
    job.filesDone = job.filesFailed = 0;
    job.settledBytes = job.doneBytes = job.unstartedBytes = 0;
    for (EngineFile& file : job.files) {
        file.state = EngineFileState::Waiting;
        file.size = 0;
        job.unstartedBytes += file.KnownSize();
    }
    if (script_.diskFull && !job.files.empty()) {
        ReportDiskFull(job);
        return;
    }
    FeedDownloads();
    CompleteWhenSettled(job);
}

void JobRunner::FeedDownloads() {
    for (auto& [key, job] : jobs_) {
        const std::size_t fed = job.nextToQueue;
        while (job.state == EngineJobState::Running && job.nextToQueue < job.files.size() &&
               places_.size() < kQueued && StartFile(job, job.nextToQueue)) {
            ++job.nextToQueue;
        }
        // Files that settled at once (whole already, or refused) may have been the job's last.
        if (job.nextToQueue != fed) {
            CompleteWhenSettled(job);
        }
    }
}

bool JobRunner::FailsAtOnce(const EngineFile& file) const {
    return !nwIsEngineFilePlace(file.fields.folder, file.fields.fileName) ||
           HttpMirrors(file.fields.urlList).empty() || script_.failedFiles.contains(file.fields.fileName);
}

bool JobRunner::StartFile(EngineJob& job, std::size_t index) {
    EngineFile& file = job.files[index];
    if (FailsAtOnce(file)) {
        FileFailed(job, index);
        return true;
    }
    nwFileWriter::Take take = nwFileWriter::TryTakeAt(file.fields.folder, file.fields.fileName,
                                                      job.folderPins.Of(file.fields.folder));
    switch (take.outcome) {
    case nwFileWriter::Outcome::Busy:
        // Another download writes the file (of this engine, of the library's plain-HTTP road, of another
        // process): this one waits until it has let go of it.
        return false;
    case nwFileWriter::Outcome::Refused:
        refusedLog_.Write(Clock::now(), "not downloaded: " + file.Path() + " - " + take.refusal);
        FileFailed(job, index);
        return true;
    default:
        break;
    }
    // A file of a size its job does not give that this engine reported whole lately and that has not changed
    // since stays at its name, where the client of that report looks for it.
    if (script_.claimFiles || (take.writer && file.fields.fileSize <= 0 && !job.startOver &&
                               named_.StillWhole(file.Path(), *take.writer))) {
        FileDone(job, index);
        return true;
    }
    const EnginePartReady ready = take.writer ? PrepareEnginePart(take.writer->Folder(), file.fields.fileName,
                                                                  file.fields.fileSize, job.startOver)
                                              : EnginePartReady{EnginePartStart::Refused};
    switch (ready.start) {
    case EnginePartStart::Refused:
        refusedLog_.Write(Clock::now(), "not downloaded: " + file.Path() +
                                            " is not a regular file of this user with no other name, or "
                                            "its part file cannot be readied in a part folder of this user "
                                            "alone");
        FileFailed(job, index);
        return true;
    case EnginePartStart::Complete:
        FileDone(job, index);
        return true;
    case EnginePartStart::Download:
        break;
    }
    const std::optional<Aria2Downloads::Gid> download =
        downloads_.Add(MakeRequest(file, std::move(*take.writer), ready.held, job.mode));
    if (!download) {
        FileFailed(job, index);
        return true;
    }
    file.state = EngineFileState::Queued;
    file.download = download;
    places_[*download] = DownloadPlace{job.key, index};
    return true;
}

void JobRunner::OnDownloadEvent(const Aria2Downloads::Event& event) {
    const auto place = places_.find(event.gid);
    if (place == places_.end()) {
        return; // a download that was ended on purpose
    }
    EngineJob* job = Find(place->second.job);
    const std::size_t index = place->second.file;
    if (job == nullptr || job->state != EngineJobState::Running || index >= job->files.size() ||
        job->files[index].download != event.gid) {
        places_.erase(place);
        return;
    }
    EngineFile& file = job->files[index];
    if (event.outcome == Aria2Downloads::Outcome::Started) {
        if (file.state == EngineFileState::Queued) {
            file.state = EngineFileState::Downloading;
            job->unstartedBytes -= file.KnownSize();
            job->downloading.insert(index);
        }
        return;
    }
    LeaveDownloads(*job, file, index);
    if (event.outcome == Aria2Downloads::Outcome::Complete) {
        FileDone(*job, index);
    } else if (event.outcome == Aria2Downloads::Outcome::Failed &&
               event.errorCode == Aria2Downloads::kErrorNotEnoughDiskSpace) {
        ReportDiskFull(*job);
        return;
    } else {
        FileFailed(*job, index);
    }
    CompleteWhenSettled(*job);
}

void JobRunner::LeaveDownloads(EngineJob& job, EngineFile& file, std::size_t index) {
    if (file.state == EngineFileState::Queued) {
        job.unstartedBytes -= file.KnownSize();
    }
    places_.erase(*file.download);
    file.download.reset();
    job.downloading.erase(index);
}

void JobRunner::FileDone(EngineJob& job, std::size_t index) {
    EngineFile& file = job.files[index];
    if (file.state == EngineFileState::Waiting) {
        job.unstartedBytes -= file.KnownSize();
    }
    file.state = EngineFileState::Done;
    struct stat info {};
    file.size = 0;
    if (lstat(file.Path().c_str(), &info) == 0) {
        file.size = static_cast<std::uint64_t>(info.st_size);
        named_.Reported(file.Path(), info);
    }
    ++job.filesDone;
    job.doneBytes += file.size;
    job.settledBytes += file.size;
    nwCDNFileCompleted completed;
    completed.jobId = job.jobId();
    completed.engineJobId = job.engineJobId;
    CopyText(completed.localPath, sizeof completed.localPath, file.Path());
    completed.url = file.fields.urlList.c_str();
    Report(job, nwEncodeFileCompleted(completed));
}

void JobRunner::FileFailed(EngineJob& job, std::size_t index) {
    EngineFile& file = job.files[index];
    if (file.state == EngineFileState::Waiting) {
        job.unstartedBytes -= file.KnownSize();
    }
    file.state = EngineFileState::Failed;
    file.size = std::max(file.size, file.KnownSize());
    ++job.filesFailed;
    job.settledBytes += file.size;
}

void JobRunner::CompleteWhenSettled(EngineJob& job) {
    if (job.state != EngineJobState::Running || !job.Settled()) {
        return;
    }
    // The last progress shows the job as it ends, so that the client's figures reach the total.
    ReportProgress(job, std::max<std::uint64_t>(
                            {ElapsedSeconds(job, Clock::now()), job.elapsedReported, std::uint64_t{1}}));
    nwCDNJobCompleted completed;
    completed.jobId = job.jobId();
    completed.engineJobId = job.engineJobId;
    completed.unread8 = static_cast<std::uint32_t>(job.files.size());
    completed.filesDone = job.filesDone;
    completed.filesFailed = job.filesFailed;
    Report(job, nwEncodeJobCompleted(completed));
    End(job);
}

void JobRunner::End(EngineJob& job) {
    job.state = EngineJobState::Ended;
    ended_.push_back(job.key);
}

void JobRunner::ReportDiskFull(EngineJob& job) {
    EndDownloads(job);
    nwCDNJobError error;
    error.jobId = job.jobId();
    error.engineJobId = job.engineJobId;
    error.errorType = CDNLC_ERROR_DISK_FULL;
    error.message = kDiskFullMessage;
    Report(job, nwEncodeJobError(error));
    job.state = EngineJobState::HeldOnDiskFull;
}

void JobRunner::EndDownloads(EngineJob& job) {
    for (std::size_t index = 0; index < job.files.size(); ++index) {
        EngineFile& file = job.files[index];
        if (file.download) {
            downloads_.Remove(*file.download);
            LeaveDownloads(job, file, index);
            file.state = EngineFileState::Waiting;
        }
    }
}

void JobRunner::ReportProgress(EngineJob& job, std::uint64_t elapsedSeconds) {
    job.elapsedReported = elapsedSeconds;
    Report(job, EncodeJobProgress(job, downloads_, elapsedSeconds));
    for (const std::size_t index : job.downloading) {
        downloads_.SaveProgress(*job.files[index].download);
    }
}
