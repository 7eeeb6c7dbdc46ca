#pragma once

#include "hivemesh/engine/hivemesh.h"
#include "hivemesh/engine/job_file_entry.h"
#include "port/mutex.h"
#include "port/window.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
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
// is raised after that lock has been released. The lock is recursive, as the design asks: a report takes
// it again when it looks up a file (FindFile). Its place among the locks: hivemesh/engine/lock_order.md.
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

    // Adds one file while the job is idle, with the pins of the walk that made its folder:
    // HIVEMESH_OK, HIVEMESH_ERR_INVALID_URL (no URL, or a file name that is not a plain name),
    // HIVEMESH_ERR_INVALID_PATH (no folder) or HIVEMESH_ERR_FAILED (not idle, or the same file again in any
    // letter case).
    std::uint32_t AddFile(const char* url, const char* folder, const char* fileName, std::int64_t size,
                          std::uint32_t engineFlag, port::FolderPins folderPins = {});

    void SetStartFlag(std::uint32_t startFlag) { m_startFlag = startFlag; }
    void SetAnnounce() { m_announce = 1; }
    void SetEngineJobId(std::uint32_t engineJobId) { m_engineJobId = engineJobId; }
    void SetState(JobState state) { m_state = state; }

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
    const std::vector<std::unique_ptr<JobFileEntry>>& GetFiles() const { return m_files; }
    std::size_t GetFileCount() const { return m_files.size(); }
    // The files whose completion has not been reported.
    std::uint32_t CountFilesNotDone();
    // Whether the completion of the job's file `entry` has been reported.
    bool IsFileDone(const JobFileEntry& entry);
    JobState GetState() const { return m_state; }
    std::uint32_t GetSequenceId() const { return m_sequenceId; }
    std::uint32_t GetStartFlag() const { return m_startFlag; }
    bool IsAnnounced() const { return m_announce != 0; }
    std::uint32_t GetEngineJobId() const { return m_engineJobId; }
    const std::string& GetName() const { return m_name; }
    const std::string& GetCode() const { return m_code; }

private:
    struct ErrorEntry {
        std::uint32_t code;
        std::optional<std::string> text;
    };

    void RaiseEvent(std::uint32_t event);

    std::string m_name;
    std::string m_code;

    port::WindowHandle m_window = 0;
    HIVEMESH_EVENT_CALLBACK m_callback = nullptr;
    void* m_userData = nullptr;

    port::RecursiveMutex m_lock;
    // Added under the lock while the job is idle; read without it afterwards, when the list no longer
    // changes.
    std::vector<std::unique_ptr<JobFileEntry>> m_files;
    std::unordered_map<std::string, JobFileEntry*> m_fileIndex GUARDED_BY(m_lock); // by lower-cased path

    std::atomic<JobState> m_state = JobState::Idle;
    std::uint32_t m_startFlag = 1;

    HIVEMESH_JOB_PROGRESS m_progress GUARDED_BY(m_lock){};
    std::deque<HIVEMESH_FILE_DONE> m_fileDoneQueue GUARDED_BY(m_lock);
    std::deque<ErrorEntry> m_errorQueue GUARDED_BY(m_lock);
    std::optional<HIVEMESH_JOB_START> m_start GUARDED_BY(m_lock);
    std::optional<HIVEMESH_JOB_COMPLETE> m_complete GUARDED_BY(m_lock);
    std::uint32_t m_doneCounter GUARDED_BY(m_lock) = 0;
    // Granted by the last GetErrorLength, used up by PopError.
    std::size_t m_errorTextCapacity GUARDED_BY(m_lock) = 0;

    const std::uint32_t m_sequenceId;
    std::uint32_t m_engineJobId = 0;
    std::uint8_t m_announce = 0;
};
