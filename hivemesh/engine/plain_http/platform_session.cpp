#include "hivemesh/engine/plain_http/platform_session.h"

#include "hivemesh/engine/hivemesh.h"
#include "hivemesh/transport/net/nw_cdn_part_file.h"
#include "hivemesh/transport/platform/ut_disk.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "port/folder_walk.h"
#include "port/http_head.h"
#include "port/write_all.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kAttemptsPerUrl = 3;
// The most that one read takes from the request and one write hands to the file.
constexpr std::uint64_t kMaxChunkBytes = 512 * 1024;

constexpr std::uint32_t kStatusOk = 200;
constexpr std::uint32_t kStatusPartialContent = 206;
constexpr std::uint32_t kStatusRangeNotSatisfiable = 416;

const SessionHttpSteps kHttpSteps{"CPlatformSession",
                                  {kStatusOk, kStatusPartialContent, kStatusRangeNotSatisfiable},
                                  true,
                                  {kStatusRangeNotSatisfiable}};

std::string RangeLine(std::uint64_t offset) {
    char line[64];
    std::snprintf(line, sizeof line, "Range: bytes=%lld-", static_cast<long long>(offset));
    return line;
}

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
    CloseFile();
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
    if (!WriteFileOpen()) {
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
    ++m_attempts;
    m_worker.Start(&CPlatformSession::HttpProc, m_threadParam);
}

bool CPlatformSession::WriteFileOpen() {
    std::string folder = m_currentFile->folder;
    std::replace(folder.begin(), folder.end(), '\\', '/');
    if (folder.back() != '/') {
        folder.push_back('/');
    }
    const std::string path = folder + m_currentFile->fileName;

    // The file name came from the network: never follow a link planted in its place, and write only into
    // a regular file of this user with no other name (another user may have put one in a folder that others
    // can write: its bytes are not ours to resume from, and it stays theirs to change; a second name of a
    // file elsewhere would have that file written). The folder is reached through the walk that the
    // download engine takes too, which refuses a link or another user's folder that someone else could have
    // put on the way, and any other folder in the place of one that the file's add pinned, and made as it
    // goes; the file is opened in the folder it reached. Paths longer than
    // the library handles are refused. Writes go through the page cache: forcing every chunk to the disk
    // more than doubles the time of a large download, and nothing depends on it, since a resume starts from
    // the size the file has.
    const std::int64_t knownSize = m_knownSizes[static_cast<std::size_t>(m_currentIndex)];
    int error = 0;
    if (path.size() > UT_MAX_PATH_LENGTH) {
        error = ENAMETOOLONG;
    } else if (port::FolderWalk walk = port::walkToFolder(folder, true, m_currentFile->folderPins);
               !walk.opened()) {
        if (walk.end == port::FolderWalkEnd::Refused) {
            ut_LogPrintf("[SDK]CPlatformSession::WriteFileOpen(file=%s) - %s", path.c_str(),
                         port::refusedFolderText(walk).c_str());
        }
        error = walk.end == port::FolderWalkEnd::Refused ? EPERM : walk.error;
    } else {
        // What the download engine fetched of this file lies in its part file, in pieces; the file's own
        // name holds only bytes in order, from which a resume may go on. The part file's vouched pieces
        // from the start join those bytes when they reach further.
        nwSettleEnginePart(port::UniqueFd(fcntl(walk.folder.get(), F_DUPFD_CLOEXEC, 0)),
                           m_currentFile->fileName, knownSize);
        m_file = openat(walk.folder.get(), m_currentFile->fileName.c_str(),
                        O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        struct stat info {};
        if (m_file < 0) {
            error = errno;
        } else if (fstat(m_file, &info) != 0) {
            error = errno;
        } else if (!S_ISREG(info.st_mode)) {
            error = EINVAL;
        } else if (info.st_uid != geteuid()) {
            ut_LogPrintf("[SDK]CPlatformSession::WriteFileOpen(file=%s) - The file belongs to another user "
                         "(uid %u): it is not written.",
                         path.c_str(), static_cast<unsigned>(info.st_uid));
            error = EPERM;
        } else if (info.st_nlink > 1) {
            ut_LogPrintf("[SDK]CPlatformSession::WriteFileOpen(file=%s) - The file has %u names: writing "
                         "would change the file of the other names too, it is not written.",
                         path.c_str(), static_cast<unsigned>(info.st_nlink));
            error = EPERM;
        }
        if (error != 0) {
            CloseFile();
        }
    }
    if (error != 0) {
        ut_LogPrintf("[SDK]CPlatformSession::WriteFileOpen(file=%s) failed : error=%u", path.c_str(),
                     static_cast<unsigned>(error));
        return false;
    }

    // Every byte written goes after what the file already holds, unless it holds more than the file's
    // size: those bytes are no prefix of the file (it changed on the server), which starts over.
    off_t size = lseek(m_file, 0, SEEK_END);
    if (knownSize > 0 && size > knownSize) {
        ut_LogPrintf(
            "[SDK]CPlatformSession::WriteFileOpen(file=%s) - It holds %lld bytes, more than the file's "
            "%lld: it starts over.",
            path.c_str(), static_cast<long long>(size), static_cast<long long>(knownSize));
        size = ftruncate(m_file, 0) == 0 ? lseek(m_file, 0, SEEK_SET) : -1;
    }
    if (size < 0) {
        ut_LogPrintf("[SDK]CPlatformSession::WriteFileOpen(file=%s) failed : error=%u", path.c_str(),
                     static_cast<unsigned>(errno));
        CloseFile();
        return false;
    }
    {
        port::MutexLock lock(m_lock);
        if (m_currentFile->bytesDone == 0) {
            m_currentFile->resumeOffset = static_cast<std::uint64_t>(size);
        }
    }
    ReportFromStartOrWorker([&path](IPlatFormSessionEventListener& listener, void* context) {
        listener.OnPlatFormFileOpened(path.c_str(), context);
    });
    return true;
}

void CPlatformSession::RestartFileLocked() {
    if (m_file < 0 || ftruncate(m_file, 0) != 0 || lseek(m_file, 0, SEEK_SET) != 0) {
        // Without an empty file nothing may be written: the attempt fails and the next one resumes.
        CloseFile();
        return;
    }
    m_bytesWritten -= m_currentFile->bytesDone;
    m_currentFile->bytesDone = 0;
    m_currentFile->resumeOffset = 0;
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
        CloseFile();
    }
}

void CPlatformSession::CloseFile() {
    if (m_file >= 0) {
        close(m_file);
        m_file = -1;
    }
}

void CPlatformSession::WaitThread() {
    m_worker.Wait();
}

void CPlatformSession::HttpProc(SessionThreadParam param) {
    CPlatformSession& session = *static_cast<CPlatformSession*>(param.pOwner);
    InetHeaderMap headers{{"range", RangeLine(session.GetResumeOffset())}};
    CSessionHttpCall call(param, kHttpSteps);
    session.m_call = &call;
    if (call.RunHead(session.m_worker, &headers) != 0) {
        return;
    }
    if (call.Status() == kStatusRangeNotSatisfiable) {
        // The file was complete already (OnHttpClientExResponse finished it); there is no body to read.
        return;
    }
    if (session.m_file < 0) {
        // OnHttpClientExResponse found no place in the file for this body.
        call.Request().Close();
        session.OnHttpClientExClosed(0);
        return;
    }
    ReceiveBody(session, call);
}

void CPlatformSession::OnHttpClientExConnected(std::uint32_t) {}

void CPlatformSession::OnHttpClientExResponse(std::uint32_t) {
    const std::uint32_t status = m_worker.Status();
    const std::uint64_t length = m_worker.ContentLength();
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
    if (m_file >= 0 && !port::writeAll(m_file, data, length, &written)) {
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
    if (progress) {
        m_listener.Call([](IPlatFormSessionEventListener& listener, void* context) {
            listener.OnPlatFormSessionProgress(context);
        });
    }
    return static_cast<std::int32_t>(written);
}

void CPlatformSession::OnHttpClientExReceiveComplete(std::uint32_t) {
    OnFileFinished();
}

void CPlatformSession::OnHttpClientExSendComplete(std::uint32_t) {}

void CPlatformSession::OnFileFinished() {
    CloseFile();
    WaitThread();
    m_listener.Call([this](IPlatFormSessionEventListener& listener, void* context) {
        listener.OnPlatFormFileCompleted(context, m_currentFile);
    });
    NextFile();
    if (m_currentFile != nullptr) {
        InternalDownload(true);
    } else {
        // The listener may hand the session to the reaper in this call: nothing of it is touched afterwards.
        m_listener.Call([](IPlatFormSessionEventListener& listener, void* context) {
            listener.OnPlatFormSessionCompleted(context);
        });
    }
}

void CPlatformSession::OnHttpClientExClosed(std::uint32_t) {
    WaitThread();
    CloseFile();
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
