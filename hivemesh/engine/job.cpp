/*
 * Keeps the state behind one HIVEMESH_JOB handle. Set-up calls fill its name, code and file list
 * while it is idle; downloader reports from any thread then update its records and queues under
 * m_lock. A report that produces a record raises its event only after the lock is released. The
 * application reads the record that matches the event: start and complete are taken once and then
 * gone, file-done and error records are queued and popped oldest first, and progress is copied on
 * every read. Error text takes two steps, GetErrorLength then PopError, which share the capacity
 * the first one grants.
 */
#include "hivemesh/engine/job.h"

#include "hivemesh/engine/job_file_name.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace {

// These limits are in bytes: CutText counts bytes and backs off only to avoid splitting a UTF-8
// sequence, so a 32-byte name may hold fewer than 32 characters.
constexpr std::size_t kMaxNameChars = 32;
constexpr std::size_t kMaxCodeChars = 3;

// Null and "" are treated alike: AddFile rejects them, AddError stores no text, and OnFileDone
// falls back to the real path.
bool IsEmpty(const char* text) {
    return text == nullptr || text[0] == '\0';
}

// At most `maxBytes` bytes of `text`, without cutting a UTF-8 sequence in two.
std::string CutText(const char* text, std::size_t maxBytes) {
    if (text == nullptr) {
        return {};
    }
    // strnlen reads at most maxBytes+1 bytes, which is enough to tell that the text is too long.
    // For example, with maxBytes 3 and "ab" followed by a two-byte letter, text[3] is that
    // letter's continuation byte, so length drops to 2 and "ab" is kept.
    std::size_t length = strnlen(text, maxBytes + 1);
    if (length > maxBytes) {
        length = maxBytes;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    return std::string(text, length);
}

// Space plus tab through carriage return, the set that isspace uses in the C locale, without any
// locale lookup.
bool IsWhiteSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string TrimWhiteSpace(std::string_view text) {
    while (!text.empty() && IsWhiteSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsWhiteSpace(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

std::string NameAfterLastSlash(const std::string& urlList) {
    const std::size_t slash = urlList.rfind('/');
    return slash == std::string::npos ? std::string() : urlList.substr(slash + 1);
}

// Only A to Z are folded; bytes of UTF-8 sequences are left alone, so keys match across ASCII case
// only.
std::string ToLowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Copies as much of `text` as fits into `capacity` bytes, always NUL-terminated.
void CopyBounded(char* dest, std::size_t capacity, std::string_view text) {
    // A zero capacity writes nothing, not even a NUL; this is what PopError meets when no
    // GetErrorLength granted any space.
    if (capacity == 0) {
        return;
    }
    const std::size_t length = std::min(text.size(), capacity - 1);
    std::memcpy(dest, text.data(), length);
    dest[length] = '\0';
}

// "<URL list>,<local path>". When that does not fit, the URL list is shortened first so that the local
// path, which is what the reader acts on, stays whole.
void FormatFileDoneText(char (&out)[sizeof(HIVEMESH_FILE_DONE::szText)], std::string_view urlList,
                        std::string_view localPath) {
    // kMaxChars is 1023. For example, a 1000-character list and a 100-character path cut the list
    // to 922, so that 922 + 1 + 100 fills 1023 exactly. A path of 1023 characters or more is not
    // shielded: CopyBounded keeps only the first 1023 characters of the whole text.
    constexpr std::size_t kMaxChars = sizeof(out) - 1;
    if (urlList.size() + 1 + localPath.size() > kMaxChars && localPath.size() < kMaxChars) {
        urlList = urlList.substr(0, kMaxChars - 1 - localPath.size());
    }
    std::string text;
    text.reserve(urlList.size() + 1 + localPath.size());
    text.append(urlList).append(",").append(localPath);
    CopyBounded(out, sizeof(out), text);
}

} // namespace

CJob::CJob(std::uint32_t sequenceId) : m_sequenceId(sequenceId) {}

CJob::~CJob() = default;

void CJob::SetName(const char* name) {
    m_name = CutText(name, kMaxNameChars);
}

void CJob::SetCode(const char* code) {
    m_code = CutText(code, kMaxCodeChars);
}

void CJob::SetNotifyTarget(port::WindowHandle window, HIVEMESH_EVENT_CALLBACK callback, void* userData) {
    m_window = window;
    m_callback = callback;
    m_userData = userData;
}

std::uint32_t CJob::AddFile(const char* url, const char* folder, const char* fileName, std::int64_t size,
                            std::uint32_t engineFlag, port::FolderPins folderPins) {
    if (m_state != JobState::Idle) {
        return HIVEMESH_ERR_FAILED;
    }
    // The URL is tested before the folder, so a call missing both answers
    // HIVEMESH_ERR_INVALID_URL.
    if (IsEmpty(url)) {
        return HIVEMESH_ERR_INVALID_URL;
    }
    if (IsEmpty(folder)) {
        return HIVEMESH_ERR_INVALID_PATH;
    }
    std::string urlList = TrimWhiteSpace(url);
    std::string folderPath = ToJobFolder(folder);
    // A name the caller gives is used untrimmed, and it must pass IsPlainFileName just as a name
    // taken from the URL must.
    std::string name = IsEmpty(fileName) ? NameAfterLastSlash(urlList) : std::string(fileName);
    if (!IsPlainFileName(name)) {
        return HIVEMESH_ERR_INVALID_URL;
    }
    // FindFile only lower-cases its argument, so a report must pass the folder-plus-name form
    // built here for the file to be found.
    std::string key = ToLowerAscii(folderPath + name);

    // The duplicate check and the insert happen under a single hold of the lock, so two concurrent
    // adds of the same file cannot both succeed.
    port::RecursiveMutexLock guard(m_lock);
    if (m_fileIndex.contains(key)) {
        return HIVEMESH_ERR_FAILED;
    }
    auto entry = std::make_unique<JobFileEntry>();
    // The position in adding order, 0 for the first, is read before the push, so it equals the
    // slot the entry lands in.
    entry->index = static_cast<std::uint32_t>(m_files.size());
    entry->urlList = std::move(urlList);
    entry->folder = std::move(folderPath);
    entry->folderPins = std::move(folderPins);
    entry->fileName = std::move(name);
    entry->jobName = m_name;
    entry->size = size;
    entry->engineFlag = engineFlag;
    // The map holds a raw pointer to the entry that m_files owns; nothing here removes entries, so
    // the pointer lives as long as the job.
    m_fileIndex.emplace(std::move(key), entry.get());
    m_files.push_back(std::move(entry));
    return HIVEMESH_OK;
}

void CJob::OnStart(std::uint32_t totalFiles, std::uint64_t cbTotal) {
    {
        port::RecursiveMutexLock guard(m_lock);
        // Only the first start report of a run is recorded: none while the job is not running, and
        // none once bytes have been counted, so a restart mid-download raises no second start
        // event.
        if (m_state != JobState::Running || m_progress.cbDone != 0) {
            return;
        }
        m_start = HIVEMESH_JOB_START{totalFiles, cbTotal};
    }
    RaiseEvent(HIVEMESH_EVENT_JOB_START);
}

void CJob::SetProgress(const HIVEMESH_JOB_PROGRESS* progress) {
    port::RecursiveMutexLock guard(m_lock);
    // What the job shows never goes back: a job that changes road, or an engine started again, may go on
    // from fewer bytes than were shown (the pieces in flight that nothing vouched for come again).
    const std::uint32_t shownPercent = m_progress.percent;
    // Done bytes are held only against the same total. For example, shown 600 of 1000 followed by
    // a report of 450 of 1000 keeps 600, while a report of 450 of 1200 keeps 450. The percent is
    // held whatever the total.
    const std::uint64_t shownBytes = m_progress.cbTotal == progress->cbTotal ? m_progress.cbDone : 0;
    m_progress = *progress;
    m_progress.percent = std::max(m_progress.percent, shownPercent);
    m_progress.cbDone = std::max(m_progress.cbDone, shownBytes);
}

void CJob::OnTick() {
    bool hasBytesDone = false;
    {
        port::RecursiveMutexLock guard(m_lock);
        hasBytesDone = m_progress.cbDone != 0;
    }
    // m_state is atomic and is read outside the lock; while the progress record shows no done
    // bytes, a tick raises nothing.
    if (m_state == JobState::Running && hasBytesDone) {
        RaiseEvent(HIVEMESH_EVENT_JOB_PROGRESS);
    }
}

void CJob::OnFileDone(const char* path, const char* shownPath, const char* urlList) {
    {
        port::RecursiveMutexLock guard(m_lock);
        JobFileEntry* entry = FindFile(path);
        // A file that is not in the job, or one already marked, returns with no record and no
        // event, so a repeated report does not raise doneFiles.
        if (entry == nullptr || entry->doneState == kJobFileDoneState) {
            return;
        }
        entry->doneState = kJobFileDoneState;
        ++m_doneCounter;

        HIVEMESH_FILE_DONE record{};
        // This comes from the last progress report, so it is 0 if no progress has been set yet.
        record.totalFiles = m_progress.totalFiles;
        record.doneFiles = m_doneCounter;
        // A shown path, when given, takes the place of the real path in the text; a null URL list
        // becomes empty, so the text starts with the comma.
        FormatFileDoneText(record.szText, urlList == nullptr ? "" : urlList,
                           IsEmpty(shownPath) ? path : shownPath);
        m_fileDoneQueue.push_back(record);
    }
    RaiseEvent(HIVEMESH_EVENT_FILE_DONE);
}

void CJob::OnComplete(std::uint32_t doneFiles, std::uint32_t failed) {
    // The tick comes first so that a last progress event goes out while the job is still running.
    // Done is set before the record exists, so later ticks raise nothing; totalFiles counts every
    // added file.
    OnTick();
    m_state = JobState::Done;
    {
        port::RecursiveMutexLock guard(m_lock);
        m_complete = HIVEMESH_JOB_COMPLETE{static_cast<std::uint32_t>(m_files.size()), doneFiles, failed};
    }
    RaiseEvent(HIVEMESH_EVENT_JOB_COMPLETE);
}

void CJob::AddError(std::uint32_t code, const char* text) {
    {
        port::RecursiveMutexLock guard(m_lock);
        // Empty text is stored as no text, so GetErrorLength answers 0 for it and PopError writes
        // nothing into the caller's buffer.
        m_errorQueue.push_back(
            ErrorEntry{code, IsEmpty(text) ? std::nullopt : std::optional<std::string>(std::in_place, text)});
    }
    RaiseEvent(HIVEMESH_EVENT_JOB_ERROR);
}

void CJob::OnResumeQuery() {
    // Only the event is raised; no record is queued for it.
    RaiseEvent(HIVEMESH_EVENT_RESUME_QUERY);
}

void CJob::TakeStart(HIVEMESH_JOB_START* out) {
    port::RecursiveMutexLock guard(m_lock);
    // Each record is handed out once. A second read, or a read before any start, leaves *out
    // untouched; TakeComplete below works the same way.
    if (m_start) {
        *out = *m_start;
        m_start.reset();
    }
}

void CJob::GetProgress(HIVEMESH_JOB_PROGRESS* out) {
    port::RecursiveMutexLock guard(m_lock);
    *out = m_progress;
    // The last byte is forced to NUL because a downloader's record may fill fileName completely.
    out->fileName[sizeof(out->fileName) - 1] = '\0';
}

void CJob::PopFileDone(HIVEMESH_FILE_DONE* out) {
    port::RecursiveMutexLock guard(m_lock);
    // An empty queue leaves *out untouched, so a caller that wants to notice this must clear the
    // record first.
    if (m_fileDoneQueue.empty()) {
        return;
    }
    const HIVEMESH_FILE_DONE& oldest = m_fileDoneQueue.front();
    out->totalFiles = oldest.totalFiles;
    out->doneFiles = oldest.doneFiles;
    std::memcpy(out->szText, oldest.szText, sizeof(out->szText));
    m_fileDoneQueue.pop_front();
}

void CJob::TakeComplete(HIVEMESH_JOB_COMPLETE* out) {
    port::RecursiveMutexLock guard(m_lock);
    if (m_complete) {
        *out = *m_complete;
        m_complete.reset();
    }
}

std::uint32_t CJob::GetErrorLength() {
    port::RecursiveMutexLock guard(m_lock);
    const bool hasText = !m_errorQueue.empty() && m_errorQueue.front().text.has_value();
    // For example, an oldest text "disk" gives 5 (4 bytes plus the NUL) and grants PopError 5
    // bytes; an empty queue, or an oldest entry with no text, grants 0.
    m_errorTextCapacity = hasText ? m_errorQueue.front().text->size() + 1 : 0;
    return static_cast<std::uint32_t>(m_errorTextCapacity);
}

void CJob::PopError(HIVEMESH_JOB_ERROR* inout) {
    port::RecursiveMutexLock guard(m_lock);
    // The caller sized its buffer from the last GetErrorLength and nothing else: never write more.
    const std::size_t capacity = std::exchange(m_errorTextCapacity, 0);
    if (m_errorQueue.empty()) {
        inout->code = HIVEMESH_JOBERR_NONE;
        return;
    }
    // The entry is moved out before pop_front destroys it.
    const ErrorEntry oldest = std::move(m_errorQueue.front());
    m_errorQueue.pop_front();
    inout->code = oldest.code;
    // If a different error became the oldest between the two calls, the grant still caps the copy,
    // and a longer text is cut to capacity-1 bytes plus the NUL.
    if (inout->pszText != nullptr && oldest.text) {
        CopyBounded(inout->pszText, capacity, *oldest.text);
    }
}

std::uint32_t CJob::CountFilesNotDone() {
    port::RecursiveMutexLock guard(m_lock);
    // The lock is held because OnFileDone writes doneState from report threads.
    return static_cast<std::uint32_t>(std::count_if(m_files.begin(), m_files.end(), [](const auto& file) {
        return file->doneState != kJobFileDoneState;
    }));
}

bool CJob::IsFileDone(const JobFileEntry& entry) {
    port::RecursiveMutexLock guard(m_lock);
    return entry.doneState == kJobFileDoneState;
}

JobFileEntry* CJob::FindFile(const char* path) {
    // An empty path finds nothing, and the lock is not taken for it.
    if (IsEmpty(path)) {
        return nullptr;
    }
    port::RecursiveMutexLock guard(m_lock);
    const auto found = m_fileIndex.find(ToLowerAscii(path));
    return found == m_fileIndex.end() ? nullptr : found->second;
}

void CJob::RaiseEvent(std::uint32_t event) {
    // Every caller has already released m_lock. The window post, whose lParam is the job's
    // address, comes before the callback; a job with neither target set raises nothing.
    const HIVEMESH_JOB handle = this;
    if (m_window != 0) {
        port::postMessage(m_window, WM_HIVEMESH_EVENT, event, reinterpret_cast<std::intptr_t>(handle));
    }
    if (m_callback != nullptr) {
        m_callback(event, handle, m_userData);
    }
}
