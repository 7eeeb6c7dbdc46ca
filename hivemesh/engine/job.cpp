#include "hivemesh/engine/job.h"

#include "hivemesh/engine/job_file_name.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace {

constexpr std::size_t kMaxNameChars = 32;
constexpr std::size_t kMaxCodeChars = 3;

bool IsEmpty(const char* text) {
    return text == nullptr || text[0] == '\0';
}

// At most `maxBytes` bytes of `text`, without cutting a UTF-8 sequence in two.
std::string CutText(const char* text, std::size_t maxBytes) {
    if (text == nullptr) {
        return {};
    }
    std::size_t length = strnlen(text, maxBytes + 1);
    if (length > maxBytes) {
        length = maxBytes;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    return std::string(text, length);
}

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

CJob::CJob(std::uint32_t sequenceId) : sequenceId_(sequenceId) {}

CJob::~CJob() = default;

void CJob::SetName(const char* name) {
    name_ = CutText(name, kMaxNameChars);
}

void CJob::SetCode(const char* code) {
    code_ = CutText(code, kMaxCodeChars);
}

void CJob::SetNotifyTarget(port::WindowHandle window, HIVEMESH_EVENT_CALLBACK callback, void* userData) {
    window_ = window;
    callback_ = callback;
    userData_ = userData;
}

std::uint32_t CJob::AddFile(const char* url, const char* folder, const char* fileName, std::int64_t size,
                            std::uint32_t engineFlag) {
    if (state_ != JobState::Idle) {
        return HIVEMESH_ERR_FAILED;
    }
    if (IsEmpty(url)) {
        return HIVEMESH_ERR_INVALID_URL;
    }
    if (IsEmpty(folder)) {
        return HIVEMESH_ERR_INVALID_PATH;
    }
    std::string urlList = TrimWhiteSpace(url);
    std::string folderPath = ToJobFolder(folder);
    std::string name = IsEmpty(fileName) ? NameAfterLastSlash(urlList) : std::string(fileName);
    if (!IsPlainFileName(name)) {
        return HIVEMESH_ERR_INVALID_URL;
    }
    std::string key = ToLowerAscii(folderPath + name);

    std::lock_guard guard(lock_);
    if (fileIndex_.contains(key)) {
        return HIVEMESH_ERR_FAILED;
    }
    auto entry = std::make_unique<JobFileEntry>();
    entry->index = static_cast<std::uint32_t>(files_.size());
    entry->urlList = std::move(urlList);
    entry->folder = std::move(folderPath);
    entry->fileName = std::move(name);
    entry->jobName = name_;
    entry->size = size;
    entry->engineFlag = engineFlag;
    fileIndex_.emplace(std::move(key), entry.get());
    files_.push_back(std::move(entry));
    return HIVEMESH_OK;
}

void CJob::OnStart(std::uint32_t totalFiles, std::uint64_t cbTotal) {
    {
        std::lock_guard guard(lock_);
        if (state_ != JobState::Running || progress_.cbDone != 0) {
            return;
        }
        start_ = HIVEMESH_JOB_START{totalFiles, cbTotal};
    }
    RaiseEvent(HIVEMESH_EVENT_JOB_START);
}

void CJob::SetProgress(const HIVEMESH_JOB_PROGRESS* progress) {
    std::lock_guard guard(lock_);
    progress_ = *progress;
}

void CJob::OnTick() {
    bool hasBytesDone = false;
    {
        std::lock_guard guard(lock_);
        hasBytesDone = progress_.cbDone != 0;
    }
    if (state_ == JobState::Running && hasBytesDone) {
        RaiseEvent(HIVEMESH_EVENT_JOB_PROGRESS);
    }
}

void CJob::OnFileDone(const char* path, const char* shownPath, const char* urlList) {
    {
        std::lock_guard guard(lock_);
        JobFileEntry* entry = FindFile(path);
        if (entry == nullptr || entry->doneState == kJobFileDoneState) {
            return;
        }
        entry->doneState = kJobFileDoneState;
        ++doneCounter_;

        HIVEMESH_FILE_DONE record{};
        record.totalFiles = progress_.totalFiles;
        record.doneFiles = doneCounter_;
        FormatFileDoneText(record.szText, urlList == nullptr ? "" : urlList,
                           IsEmpty(shownPath) ? path : shownPath);
        fileDoneQueue_.push_back(record);
    }
    RaiseEvent(HIVEMESH_EVENT_FILE_DONE);
}

void CJob::OnComplete(std::uint32_t doneFiles, std::uint32_t failed) {
    OnTick();
    state_ = JobState::Done;
    {
        std::lock_guard guard(lock_);
        complete_ = HIVEMESH_JOB_COMPLETE{static_cast<std::uint32_t>(files_.size()), doneFiles, failed};
    }
    RaiseEvent(HIVEMESH_EVENT_JOB_COMPLETE);
}

void CJob::AddError(std::uint32_t code, const char* text) {
    {
        std::lock_guard guard(lock_);
        errorQueue_.push_back(
            ErrorEntry{code, IsEmpty(text) ? std::nullopt : std::optional<std::string>(std::in_place, text)});
    }
    RaiseEvent(HIVEMESH_EVENT_JOB_ERROR);
}

void CJob::OnResumeQuery() {
    RaiseEvent(HIVEMESH_EVENT_RESUME_QUERY);
}

void CJob::TakeStart(HIVEMESH_JOB_START* out) {
    std::lock_guard guard(lock_);
    if (start_) {
        *out = *start_;
        start_.reset();
    }
}

void CJob::GetProgress(HIVEMESH_JOB_PROGRESS* out) {
    std::lock_guard guard(lock_);
    *out = progress_;
    out->fileName[sizeof(out->fileName) - 1] = '\0';
}

void CJob::PopFileDone(HIVEMESH_FILE_DONE* out) {
    std::lock_guard guard(lock_);
    if (fileDoneQueue_.empty()) {
        return;
    }
    const HIVEMESH_FILE_DONE& oldest = fileDoneQueue_.front();
    out->totalFiles = oldest.totalFiles;
    out->doneFiles = oldest.doneFiles;
    std::memcpy(out->szText, oldest.szText, sizeof(out->szText));
    fileDoneQueue_.pop_front();
}

void CJob::TakeComplete(HIVEMESH_JOB_COMPLETE* out) {
    std::lock_guard guard(lock_);
    if (complete_) {
        *out = *complete_;
        complete_.reset();
    }
}

std::uint32_t CJob::GetErrorLength() {
    std::lock_guard guard(lock_);
    const bool hasText = !errorQueue_.empty() && errorQueue_.front().text.has_value();
    errorTextCapacity_ = hasText ? errorQueue_.front().text->size() + 1 : 0;
    return static_cast<std::uint32_t>(errorTextCapacity_);
}

void CJob::PopError(HIVEMESH_JOB_ERROR* inout) {
    std::lock_guard guard(lock_);
    // The caller sized its buffer from the last GetErrorLength and nothing else: never write more.
    const std::size_t capacity = std::exchange(errorTextCapacity_, 0);
    if (errorQueue_.empty()) {
        inout->code = HIVEMESH_JOBERR_NONE;
        return;
    }
    const ErrorEntry oldest = std::move(errorQueue_.front());
    errorQueue_.pop_front();
    inout->code = oldest.code;
    if (inout->pszText != nullptr && oldest.text) {
        CopyBounded(inout->pszText, capacity, *oldest.text);
    }
}

std::uint32_t CJob::CountFilesNotDone() {
    std::lock_guard guard(lock_);
    return static_cast<std::uint32_t>(std::count_if(files_.begin(), files_.end(), [](const auto& file) {
        return file->doneState != kJobFileDoneState;
    }));
}

JobFileEntry* CJob::FindFile(const char* path) {
    if (IsEmpty(path)) {
        return nullptr;
    }
    std::lock_guard guard(lock_);
    const auto found = fileIndex_.find(ToLowerAscii(path));
    return found == fileIndex_.end() ? nullptr : found->second;
}

void CJob::RaiseEvent(std::uint32_t event) {
    const HIVEMESH_JOB handle = this;
    if (window_ != 0) {
        port::postMessage(window_, WM_HIVEMESH_EVENT, event, reinterpret_cast<std::intptr_t>(handle));
    }
    if (callback_ != nullptr) {
        callback_(event, handle, userData_);
    }
}
