#pragma once

#include "hivemesh/engine/hivemesh.h"
#include "hivemesh/engine/job_file_entry.h"
#include "port/window.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// Where a job stands: the downloaders move it between idle and running, its completion makes it done.
enum class JobState : std::uint32_t { Idle = 0, Running = 1, Done = 2 };

// One download job as the application sees it: a name and a code, the ordered list of its files, a state,
// and the records and queues through which the downloaders report back. The job's address is its public
// handle (HIVEMESH_JOB). Reports may arrive on any thread; the job's lock serialises its records, its
// queues and the marking of finished files (so that a file reported twice counts once), and every event
// is raised after that lock has been released.
class CJob {
public:
    explicit CJob(std::uint32_t sequenceId);
    virtual ~CJob();
    CJob(const CJob&) = delete;
    CJob& operator=(const CJob&) = delete;

    // ---- Set-up (job manager, under the library mutex) ----

    void SetName(const char* name); // at most 32 characters; null or empty leaves it empty
    void SetCode(const char* code); // at most 3 characters; null or empty leaves it empty
    void SetNotifyTarget(port::WindowHandle window, HIVEMESH_EVENT_CALLBACK callback, void* userData);

    // Adds one file while the job is idle and makes its folder: HIVEMESH_OK, HIVEMESH_ERR_INVALID_URL
    // (no URL, or a file name that is not a plain name), HIVEMESH_ERR_INVALID_PATH (no folder, or it
    // cannot be made) or HIVEMESH_ERR_FAILED (not idle, or the same file again in any letter case).
    std::uint32_t AddFile(const char* url, const char* folder, const char* fileName, std::int64_t size,
                          std::uint32_t engineFlag);

    void SetStartFlag(std::uint32_t startFlag) { startFlag_ = startFlag; }
    void SetAnnounce() { announce_ = 1; }
    void SetEngineJobId(std::uint32_t engineJobId) { engineJobId_ = engineJobId; }
    void SetState(JobState state) { state_ = state; }

    // ---- Reports from the downloaders (any thread) ----

    void OnStart(std::uint32_t totalFiles, std::uint64_t cbTotal);
    void SetProgress(const HIVEMESH_JOB_PROGRESS* progress);
    void OnTick();
    void OnFileDone(const char* path, const char* shownPath, const char* urlList);
    void OnComplete(std::uint32_t doneFiles, std::uint32_t failed);
    void AddError(std::uint32_t code, const char* text);
    void OnResumeQuery();

    // ---- Readers (job manager, under the library mutex) ----

    void TakeStart(HIVEMESH_JOB_START* out);
    void GetProgress(HIVEMESH_JOB_PROGRESS* out);
    void PopFileDone(HIVEMESH_FILE_DONE* out);
    void TakeComplete(HIVEMESH_JOB_COMPLETE* out);
    // Size of the oldest error text with its NUL, 0 when there is none. The answer is also the most that
    // the next PopError writes into the caller's buffer.
    std::uint32_t GetErrorLength();
    void PopError(HIVEMESH_JOB_ERROR* inout);

    // ---- Queries ----

    JobFileEntry* FindFile(const char* path); // by folder + file name, in any letter case
    const std::vector<std::unique_ptr<JobFileEntry>>& GetFiles() const { return files_; }
    std::size_t GetFileCount() const { return files_.size(); }
    // The files whose completion has not been reported.
    std::uint32_t CountFilesNotDone();
    JobState GetState() const { return state_; }
    std::uint32_t GetSequenceId() const { return sequenceId_; }
    std::uint32_t GetStartFlag() const { return startFlag_; }
    bool IsAnnounced() const { return announce_ != 0; }
    std::uint32_t GetEngineJobId() const { return engineJobId_; }
    const std::string& GetName() const { return name_; }
    const std::string& GetCode() const { return code_; }

private:
    struct ErrorEntry {
        std::uint32_t code;
        std::optional<std::string> text;
    };

    void RaiseEvent(std::uint32_t event);

    std::string name_;
    std::string code_;

    port::WindowHandle window_ = 0;
    HIVEMESH_EVENT_CALLBACK callback_ = nullptr;
    void* userData_ = nullptr;

    std::vector<std::unique_ptr<JobFileEntry>> files_;
    std::unordered_map<std::string, JobFileEntry*> fileIndex_; // lower-cased full path -> entry

    std::atomic<JobState> state_ = JobState::Idle;
    std::uint32_t startFlag_ = 1;

    std::recursive_mutex lock_;
    HIVEMESH_JOB_PROGRESS progress_{};
    std::deque<HIVEMESH_FILE_DONE> fileDoneQueue_;
    std::deque<ErrorEntry> errorQueue_;
    std::optional<HIVEMESH_JOB_START> start_;
    std::optional<HIVEMESH_JOB_COMPLETE> complete_;
    std::uint32_t doneCounter_ = 0;
    std::size_t errorTextCapacity_ = 0; // granted by the last GetErrorLength, used up by PopError

    const std::uint32_t sequenceId_;
    std::uint32_t engineJobId_ = 0;
    std::uint8_t announce_ = 0;
};
