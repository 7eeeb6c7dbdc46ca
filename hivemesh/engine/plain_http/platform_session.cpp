#include "hivemesh/engine/plain_http/platform_session.h"

#include "hivemesh/engine/hivemesh.h"
#include "hivemesh/transport/platform/ut_disk.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "port/http_head.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kAttemptsPerUrl = 3;
// The most that one read takes from the request and one write hands to the file.
constexpr std::uint64_t kMaxChunkBytes = 512 * 1024;
// How often a download whose file another download writes looks whether it has let go of it.
constexpr std::chrono::milliseconds kWaitForFileStep(200);

constexpr std::uint32_t kStatusOk = 200;
constexpr std::uint32_t kStatusPartialContent = 206;
constexpr std::uint32_t kStatusRangeNotSatisfiable = 416;

const SessionHttpSteps kHttpSteps{"CPlatformSession",
                                  {kStatusOk, kStatusPartialContent, kStatusRangeNotSatisfiable},
                                  true,
                                  {kStatusRangeNotSatisfiable}};

void CopyText(char* dest, std::size_t capacity, const std::string& text) {
    std::memcpy(dest, text.data(), std::min(text.size(), capacity - 1));
}

// Writes `value` as 8 little-endian bytes at `field`, which may be unaligned (a field of a packed record:
// no reference to it may be formed).
void StoreLittleEndian(std::uint64_t value, void* field) {
    std::uint8_t bytes[sizeof value];
    for (std::size_t i = 0; i < sizeof value; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    std::memcpy(field, bytes, sizeof bytes);
}

// What a 206 answer carries, against the resume offset it was asked for.
enum class PartialContent {
    ContinuesTheFile, // from the resume offset to the end: appended
    WholeFile,        // from byte 0 to the end, while the file holds bytes: it replaces them
    OtherPart,        // anything else, a missing or unreadable Content-Range included: of no use
};

// The Content-Range must agree with the Content-Length and reach the end of the body: a shorter part
// would end the file early. With an unknown total ("*") the part is taken as reaching the end, as long as
// it starts at the offset.
PartialContent ClassifyPartialContent(const std::optional<port::ContentRange>& range, std::uint64_t offset,
                                      std::uint64_t length) {
    if (!range || range->last - range->first + 1 != length) {
        return PartialContent::OtherPart;
    }
    if (range->first == offset && (!range->total || range->last + 1 == *range->total)) {
        return PartialContent::ContinuesTheFile;
    }
    if (range->first == 0 && range->total && range->last + 1 == *range->total) {
        return PartialContent::WholeFile;
    }
    return PartialContent::OtherPart;
}

// Hands one chunk to the session until all of it is consumed. Returns the session's last answer: 0 or less
// when it took nothing.
std::int32_t HandOver(CPlatformSession& session, const std::uint8_t* data, std::uint32_t count) {
    std::int32_t consumed = 0;
    for (std::uint32_t offset = 0; offset < count; offset += static_cast<std::uint32_t>(consumed)) {
        consumed = session.OnHttpClientExReceiveData(0, data + offset, count - offset);
        if (consumed <= 0) {
            break;
        }
    }
    return consumed;
}

// Hands the body to the session as it arrives: each round asks how many bytes wait and reads just those,
// at most kMaxChunkBytes, so nothing waits for a full buffer. Progress thus shows on a slow link, and the
// bytes that came before a stall or a broken connection are in the file when the next attempt resumes.
// Ends the attempt with the listener call that fits the outcome. After that call the session may be on its
// way out (its owner handed it to the reaper, whose deletion waits for this worker): only the request is
// touched.
void ReceiveBody(CPlatformSession& session, CSessionHttpCall& call) {
    const std::uint64_t length = call.ContentLength();
    const auto capacity = static_cast<std::uint32_t>(std::min(length, kMaxChunkBytes));
    auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    std::uint64_t total = 0;
    std::int32_t consumed = 0; // the last answer of OnHttpClientExReceiveData
    while (total < length) {
        std::uint32_t waiting = 0;
        std::uint32_t got = 0;
        if (call.Request().Read(nullptr, 0, waiting) != 0 || waiting == 0 ||
            call.Request().Read(buffer.get(), std::min(waiting, capacity), got) != 0 || got == 0) {
            break;
        }
        consumed = HandOver(session, buffer.get(), got);
        if (consumed <= 0) {
            break;
        }
        total += got;
    }
    buffer.reset();
    call.Request().Close();
    if (consumed <= 0) {
        session.OnHttpClientExClosed(0);
    } else if (total >= length) {
        session.OnHttpClientExReceiveComplete(0);
    } else {
        session.OnHttpClientExReceiveTimeout(0);
    }
}

} // namespace

CPlatformSession::CPlatformSession() = default;

CPlatformSession::CPlatformSession(IPlatFormSessionEventListener* listener, void* context)
    : m_listener(listener, context) {}

CPlatformSession::~CPlatformSession() {
    m_worker.MarkStopping();
    WaitThread();
    m_file.Close();
    m_file.LetGo();
}

void CPlatformSession::SetListener(IPlatFormSessionEventListener* listener, void* context) {
    m_listener.Set(listener, context);
}

template <class Report> void CPlatformSession::ReportFromStartOrWorker(Report&& report) {
    if (m_worker.IsOnWorker()) {
        m_listener.Call(report);
    } else {
        m_listener.CallUnlocked(report);
    }
}

void CPlatformSession::Start(const std::vector<std::unique_ptr<JobFileEntry>>& files,
                             const std::vector<std::int64_t>& knownSizes) {
    for (const std::unique_ptr<JobFileEntry>& entry : files) {
        AddFile(*entry, entry->index < knownSizes.size() ? knownSizes[entry->index] : entry->size);
    }
    m_currentIndex = -1;
    NextFile();
    if (m_currentFile != nullptr) {
        InternalDownload(false);
    }
}

void CPlatformSession::AddFile(const JobFileEntry& entry, std::int64_t knownSize) {
    if (entry.urlList.empty() || entry.folder.empty() || entry.fileName.empty()) {
        return;
    }
    JobFileEntry copy = entry.IdentityOnly();
    copy.size = 0;
    m_knownSizes.push_back(knownSize);
    port::MutexLock lock(m_lock);
    m_files.push_back(std::move(copy));
}

void CPlatformSession::NextFile() {
    {
        port::MutexLock lock(m_lock);
        m_currentFile = nullptr;
        ++m_currentIndex;
        if (m_currentIndex < static_cast<int>(m_files.size())) {
            m_currentFile = &m_files[static_cast<std::size_t>(m_currentIndex)];
        }
    }
    if (m_currentFile != nullptr) {
        m_mirrors.SplitMirrors(m_currentFile->urlList);
    }
}

std::uint64_t CPlatformSession::GetResumeOffset() {
    port::MutexLock lock(m_lock);
    return ResumeOffsetLocked();
}

std::uint64_t CPlatformSession::ResumeOffsetLocked() const {
    return m_currentFile ? m_currentFile->resumeOffset + m_currentFile->bytesDone : 0;
}

CPlatformSession::Progress CPlatformSession::GetProgress() {
    port::MutexLock lock(m_lock);
    Progress progress;
    progress.bytesWritten = m_bytesWritten;
    if (m_currentFile != nullptr) {
        progress.hasFile = true;
        progress.fileIndex = m_currentFile->index;
        progress.fileSize = m_currentFile->size;
        progress.fileDone = m_currentFile->resumeOffset + m_currentFile->bytesDone;
        progress.resumeOffset = m_currentFile->resumeOffset;
        progress.fileName = m_currentFile->fileName;
    }
    return progress;
}

std::vector<nwAgentReportRecord> CPlatformSession::BuildReport() {
    port::MutexLock lock(m_lock);
    std::vector<nwAgentReportRecord> records;
    for (const JobFileEntry& file : m_files) {
        if (static_cast<std::int64_t>(file.bytesDone) <= 0) {
            continue;
        }
        nwAgentReportRecord record{};
        CopyText(record.jobName, sizeof record.jobName, file.jobName);
        // A URL list longer than the field keeps its first 255 bytes.
        CopyText(record.urlList, sizeof record.urlList, file.urlList);
        StoreLittleEndian(file.bytesDone, reinterpret_cast<std::uint8_t*>(&record) +
                                              offsetof(nwAgentReportRecord, bytesDone));
        record.always1 = 1;
        records.push_back(record);
    }
    return records;
}

void CPlatformSession::InternalDownload(bool resetAttempts) {
    // A session that is being deleted starts no further attempt.
    if (m_worker.IsStopping()) {
        return;
    }
    if (resetAttempts) {
        m_attempts = 0;
    }
    const FileOpening opening = WriteFileOpen();
    if (opening == FileOpening::Failed) {
        ut_LogPrintf("[SDK]CPlatformSession::InternalDownload() - WriteFileOpen() failed : %s",
                     m_mirrors.CurrentUrl().c_str());
        ReportFromStartOrWorker([this](IPlatFormSessionEventListener& listener, void* context) {
            listener.OnPlatFormSessionFail(context, m_mirrors.CurrentUrl().c_str());
        });
        return;
    }
    m_threadParam.pOwner = this;
    m_threadParam.dwContext = 0;
    m_threadParam.strUrl = m_mirrors.CurrentUrl();
    if (opening == FileOpening::Busy) {
        // Waiting for another download of the file is no attempt of this one.
        m_worker.Start(&CPlatformSession::WaitForFileProc, m_threadParam);
        return;
    }
    ++m_attempts;
    m_worker.Start(&CPlatformSession::HttpProc, m_threadParam);
}

CPlatformSession::FileOpening CPlatformSession::WriteFileOpen() {
    CPlatformSessionFile::Held held;
    const FileOpening opening =
        m_file.Open(*m_currentFile, m_knownSizes[static_cast<std::size_t>(m_currentIndex)], held);
    if (opening != FileOpening::Opened) {
        return opening;
    }
    {
        port::MutexLock lock(m_lock);
        if (held.countedAnew) {
            ForgetBytesDoneLocked();
        }
        if (m_currentFile->bytesDone == 0) {
            m_currentFile->resumeOffset = held.bytes;
        }
        if (held.total > 0) {
            m_currentFile->size = held.total;
        }
    }
    ReportFromStartOrWorker([this](IPlatFormSessionEventListener& listener, void* context) {
        listener.OnPlatFormFileOpened(m_file.Path().c_str(), context);
    });
    return FileOpening::Opened;
}

void CPlatformSession::ForgetBytesDoneLocked() {
    m_bytesWritten -= m_currentFile->bytesDone;
    m_currentFile->bytesDone = 0;
    m_currentFile->resumeOffset = 0;
}

void CPlatformSession::RestartFileLocked() {
    if (m_file.StartOver()) {
        ForgetBytesDoneLocked();
    }
}

void CPlatformSession::TakePartialContentLocked(std::uint64_t offset, std::uint64_t length) {
    const std::string contentRange = m_call->Request().GetHeaderText(HTTP_QUERY_CONTENT_RANGE);
    const PartialContent answer =
        ClassifyPartialContent(port::ParseContentRange(contentRange), offset, length);
    if (answer == PartialContent::ContinuesTheFile) {
        m_currentFile->size = static_cast<std::int64_t>(offset + length);
        return;
    }
    ut_LogPrintf("[SDK]CPlatformSession::OnHttpClientExResponse() - Content-Range \"%s\" does not continue "
                 "at %llu, restart from 0 : %s",
                 contentRange.c_str(), static_cast<unsigned long long>(offset),
                 m_mirrors.CurrentUrl().c_str());
    RestartFileLocked();
    if (answer == PartialContent::WholeFile) {
        m_currentFile->size = static_cast<std::int64_t>(length);
    } else {
        // The body belongs nowhere in the file: with the file closed the attempt fails, and the next one
        // asks for the file from byte 0.
        m_file.Close();
    }
}

void CPlatformSession::WaitThread() {
    m_worker.Wait();
}

void CPlatformSession::HttpProc(SessionThreadParam param) {
    CPlatformSession& session = *static_cast<CPlatformSession*>(param.pOwner);
    InetHeaderMap headers{{"range", session.m_file.RangeLine(session.GetResumeOffset())}};
    CSessionHttpCall call(param, kHttpSteps);
    session.m_call = &call;
    if (call.RunHead(session.m_worker, &headers) != 0) {
        return;
    }
    if (call.Status() == kStatusRangeNotSatisfiable) {
        // The file was complete already (OnHttpClientExResponse finished it); there is no body to read.
        return;
    }
    if (!session.m_file.IsOpen()) {
        // OnHttpClientExResponse found no place in the file for this body.
        call.Request().Close();
        session.OnHttpClientExClosed(0);
        return;
    }
    ReceiveBody(session, call);
}

void CPlatformSession::WaitForFileProc(SessionThreadParam param) {
    CPlatformSession& session = *static_cast<CPlatformSession*>(param.pOwner);
    if (session.m_worker.PauseUnlessStopping(kWaitForFileStep)) {
        session.InternalDownload(false);
    }
}

void CPlatformSession::OnHttpClientExConnected(std::uint32_t) {}

void CPlatformSession::OnHttpClientExResponse(std::uint32_t) {
    const std::uint32_t status = m_worker.Status();
    const std::uint64_t length = m_worker.ContentLength();
    if (m_file.IsFilling()) {
        if (!m_file.TakeFillAnswer(status, m_call->Request().GetHeaderText(HTTP_QUERY_CONTENT_RANGE), length,
                                   m_mirrors.CurrentUrl())) {
            {
                port::MutexLock lock(m_lock);
                ForgetBytesDoneLocked();
            }
            if (status == kStatusRangeNotSatisfiable) {
                // The worker reads no body of this answer and leaves the attempt's end to this call.
                OnHttpClientExClosed(0);
            }
        }
        return;
    }
    {
        port::MutexLock lock(m_lock);
        const std::uint64_t offset = ResumeOffsetLocked();
        if (status == kStatusOk) {
            if (offset > 0) {
                // The server sent the whole file: appending it to the bytes on disk would spoil the file.
                ut_LogPrintf(
                    "[SDK]CPlatformSession::OnHttpClientExResponse() - Range ignored, restart from 0 : %s",
                    m_mirrors.CurrentUrl().c_str());
                RestartFileLocked();
            }
            m_currentFile->size = static_cast<std::int64_t>(length);
        } else if (status == kStatusPartialContent) {
            TakePartialContentLocked(offset, length);
        } else if (status == kStatusRangeNotSatisfiable) {
            m_currentFile->size = static_cast<std::int64_t>(offset);
        }
    }
    if (status == kStatusRangeNotSatisfiable) {
        // The file is complete with what it holds on disk.
        OnFileFinished();
    }
}

std::int32_t CPlatformSession::OnHttpClientExReceiveData(std::uint32_t, const std::uint8_t* data,
                                                         std::uint32_t length) {
    std::size_t written = 0;
    bool progress = true;
    const CPlatformSessionFile::Wrote wrote = m_file.Write(data, length, GetResumeOffset(), written);
    if (wrote == CPlatformSessionFile::Wrote::Short) {
        std::uint64_t freeBytes = 0;
        const bool known = ut_GetDiskFreeSpace(m_currentFile->folder.c_str(), freeBytes);
        if (!known || freeBytes < length) {
            progress = false;
            m_listener.Call([this](IPlatFormSessionEventListener& listener, void* context) {
                listener.OnPlatFormSessionError(context, HIVEMESH_JOBERR_DISK_FULL,
                                                m_mirrors.CurrentUrl().c_str());
            });
        }
    }
    if (written > 0) {
        // Bytes that reached the file count even when the write failed later on, so that the next
        // attempt resumes exactly where the file ends.
        port::MutexLock lock(m_lock);
        m_bytesWritten += written;
        m_currentFile->bytesDone += written;
    }
    if (wrote == CPlatformSessionFile::Wrote::Unvouched) {
        // What arrived cannot be vouched for: the attempt fails, and the bytes are asked for again.
        return 0;
    }
    if (progress) {
        m_listener.Call([](IPlatFormSessionEventListener& listener, void* context) {
            listener.OnPlatFormSessionProgress(context);
        });
    }
    return static_cast<std::int32_t>(written);
}

void CPlatformSession::OnHttpClientExReceiveComplete(std::uint32_t) {
    if (!m_file.IsFilling()) {
        OnFileFinished();
        return;
    }
    // A run of the part file arrived: the next request asks for the next one, or the whole part file took
    // the file's name (a failure there fails the attempt, and the next one tries again).
    switch (m_file.FillRunArrived()) {
    case CPlatformSessionFile::RunEnd::More:
        m_file.Close();
        InternalDownload(true);
        return;
    case CPlatformSessionFile::RunEnd::Whole:
        OnFileFinished();
        return;
    case CPlatformSessionFile::RunEnd::Failed:
        OnHttpClientExClosed(0);
        return;
    }
}

void CPlatformSession::OnHttpClientExSendComplete(std::uint32_t) {}

void CPlatformSession::OnFileFinished() {
    // A file counts complete only at its known length: the job's or its size check's, else the one the
    // server's answer gave. A server whose file is shorter (a 416 answer before the end, for one) fails the
    // attempt.
    const std::int64_t knownSize = m_knownSizes[static_cast<std::size_t>(m_currentIndex)];
    if (!m_file.HoldsWholeFile(knownSize > 0 ? knownSize : m_currentFile->size)) {
        OnHttpClientExClosed(0);
        return;
    }
    m_file.Close();
    m_file.LetGoBeforeNextFile();
    WaitThread();
    m_listener.Call([this](IPlatFormSessionEventListener& listener, void* context) {
        listener.OnPlatFormFileCompleted(context, m_currentFile);
    });
    NextFile();
    if (m_currentFile != nullptr) {
        InternalDownload(true);
    } else {
        m_file.LetGo();
        // The listener may hand the session to the reaper in this call: nothing of it is touched afterwards.
        m_listener.Call([](IPlatFormSessionEventListener& listener, void* context) {
            listener.OnPlatFormSessionCompleted(context);
        });
    }
}

void CPlatformSession::OnHttpClientExClosed(std::uint32_t) {
    WaitThread();
    m_file.Close();
    if (m_worker.IsStopping()) {
        return;
    }
    if (m_attempts < kAttemptsPerUrl) {
        InternalDownload(false);
        return;
    }
    m_attempts = 0;
    if (m_mirrors.Advance()) {
        InternalDownload(false);
        return;
    }
    ut_LogPrintf("[SDK]CPlatformSession::OnHttpClientExClosed() - Max retry is over : %s",
                 m_mirrors.CurrentUrl().c_str());
    m_file.LetGo();
    m_listener.Call([this](IPlatFormSessionEventListener& listener, void* context) {
        listener.OnPlatFormSessionFail(context, m_mirrors.CurrentUrl().c_str());
    });
}

void CPlatformSession::OnHttpClientExConnectTimeout(std::uint32_t context) {
    OnHttpClientExClosed(context);
}

void CPlatformSession::OnHttpClientExReceiveTimeout(std::uint32_t context) {
    OnHttpClientExClosed(context);
}

void CPlatformSession::OnHttpClientExHostUnreach(std::uint32_t) {}
