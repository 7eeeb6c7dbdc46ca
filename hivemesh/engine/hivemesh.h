#pragma once

// The download library's function interface. The application drives the library only through the
// Hivemesh_ functions below and learns what happened through WM_HIVEMESH_EVENT posts (and the optional
// event callback), after which it reads the matching record.

#include "port/window.h"

#include <cstdint>

// ---- Handles and the event callback ----------------------------------------------------------------

// Opaque job handle: the library's job object itself; 0 means no job.
using HIVEMESH_JOB = void*;

// Called right after each WM_HIVEMESH_EVENT post, on the thread that raised the event. `handle` carries
// the same value as the message's lParam; `userData` is the value given to Hivemesh_InitializeEX.
using HIVEMESH_EVENT_CALLBACK = void (*)(std::uint32_t event, void* handle, void* userData);

// ---- Notification message ---------------------------------------------------------------------------

// wParam: one HIVEMESH_EVENT_* code; lParam: the job handle, 0, or a library value (events 527, 528).
inline constexpr std::uint32_t WM_HIVEMESH_EVENT = port::WM_USER + 10000;

// ---- Event codes ------------------------------------------------------------------------------------

inline constexpr std::uint32_t HIVEMESH_EVENT_JOB_START = 513;
inline constexpr std::uint32_t HIVEMESH_EVENT_JOB_PROGRESS = 514;
inline constexpr std::uint32_t HIVEMESH_EVENT_FILE_DONE = 515;
inline constexpr std::uint32_t HIVEMESH_EVENT_JOB_COMPLETE = 516;
inline constexpr std::uint32_t HIVEMESH_EVENT_JOB_ERROR = 517;
inline constexpr std::uint32_t HIVEMESH_EVENT_ENGINE_UPDATE_BEGIN = 518;
inline constexpr std::uint32_t HIVEMESH_EVENT_ENGINE_UPDATE_PROGRESS = 519;
inline constexpr std::uint32_t HIVEMESH_EVENT_ENGINE_READY = 520;
inline constexpr std::uint32_t HIVEMESH_EVENT_ENGINE_FAILED = 521;
inline constexpr std::uint32_t HIVEMESH_EVENT_DATA_DONE = 522;
inline constexpr std::uint32_t HIVEMESH_EVENT_DATA_FAILED = 523;
inline constexpr std::uint32_t HIVEMESH_EVENT_RESUME_QUERY = 524;
inline constexpr std::uint32_t HIVEMESH_EVENT_CONTENT_LENGTH_DONE = 525;
inline constexpr std::uint32_t HIVEMESH_EVENT_CONTENT_LENGTH_FAILED = 526;
inline constexpr std::uint32_t HIVEMESH_EVENT_ENGINE_PATH_FAILED = 527;
inline constexpr std::uint32_t HIVEMESH_EVENT_DOWNLOAD_PATH_FAILED = 528;
inline constexpr std::uint32_t HIVEMESH_EVENT_DATA_TICK = 529;
inline constexpr std::uint32_t HIVEMESH_EVENT_ENGINE_STATUS = 530;

// ---- Result codes (every function but Hivemesh_GetUserData) -----------------------------------------

inline constexpr std::uint32_t HIVEMESH_OK = 512;
inline constexpr std::uint32_t HIVEMESH_ERR_INVALID_URL = 513;
inline constexpr std::uint32_t HIVEMESH_ERR_INVALID_PATH = 514;
inline constexpr std::uint32_t HIVEMESH_ERR_ALREADY_RUNNING = 515;
inline constexpr std::uint32_t HIVEMESH_ERR_NOT_RUNNING = 516;
inline constexpr std::uint32_t HIVEMESH_ERR_FAILED = 517;
inline constexpr std::uint32_t HIVEMESH_ERR_ALREADY_INITIALIZED = 518;
inline constexpr std::uint32_t HIVEMESH_ERR_OFFLINE = 519;
inline constexpr std::uint32_t HIVEMESH_ERR_INVALID_SIZE = 520;

// ---- Job-error codes (the `code` of a HIVEMESH_JOB_ERROR) ---------------------------------------------

inline constexpr std::uint32_t HIVEMESH_JOBERR_NONE = 512; // the error queue was empty when read
inline constexpr std::uint32_t HIVEMESH_JOBERR_DISK_FULL = 513;
inline constexpr std::uint32_t HIVEMESH_JOBERR_NETWORK_DOWN = 515;
inline constexpr std::uint32_t HIVEMESH_JOBERR_NETWORK_RESTORED = 516;
inline constexpr std::uint32_t HIVEMESH_JOBERR_DOWNLOAD_FAILED = 517;
inline constexpr std::uint32_t HIVEMESH_JOBERR_ENGINE_FAILED = 518;

// ---- Records (owned by the caller; the library copies into them) ------------------------------------

// Event 513.
struct HIVEMESH_JOB_START {
    std::uint32_t totalFiles;
    std::uint64_t cbTotal;
};

// Event 514.
struct HIVEMESH_JOB_PROGRESS {
    std::uint64_t cbTotal;
    std::uint64_t cbDone;
    std::uint32_t totalFiles;
    std::uint32_t doneFiles;
    std::uint32_t speed; // bytes per second
    std::uint64_t elapsedSec;
    std::uint64_t remainSec;
    std::uint32_t percent; // 0 to 100
    std::uint32_t fileIdx; // order of adding of the file in progress
    std::uint64_t cbFileTotal;
    std::uint64_t cbFileDone;
    std::int64_t fileSpeed;
    std::uint64_t fileRemainSec;
    std::uint32_t filePercent;
    char fileName[66]; // at most 65 characters, always NUL-terminated
};

// Event 515.
struct HIVEMESH_FILE_DONE {
    std::uint32_t totalFiles;
    std::uint32_t doneFiles; // running count of completed files, 1 for the first
    char szText[1024];       // "<URL list>,<local path>"
};

// Event 516.
struct HIVEMESH_JOB_COMPLETE {
    std::uint32_t totalFiles;
    std::uint32_t doneFiles;
    std::uint32_t failed;
};

// Event 517. Read the text's size with Hivemesh_GetJobErrorLength first and supply at least that many
// bytes in pszText (or null for no text).
struct HIVEMESH_JOB_ERROR {
    std::uint32_t code; // a HIVEMESH_JOBERR_* code, filled by the library
    char* pszText;      // the caller's buffer, or null
};

// Event 522. Read the size with Hivemesh_GetDataDownloadSize first; cbData must equal it.
struct HIVEMESH_DATA_BUFFER {
    void* pData;
    std::uint64_t cbData;
};

// ---- Start and stop ---------------------------------------------------------------------------------

std::uint32_t Hivemesh_InitializeEX(port::WindowHandle notifyWindow, HIVEMESH_EVENT_CALLBACK callback,
                                    void* userData);
std::uint32_t Hivemesh_Finalize();
void* Hivemesh_GetUserData();

// ---- Jobs -------------------------------------------------------------------------------------------

std::uint32_t Hivemesh_CreateJob(HIVEMESH_JOB* pJob, const char* code, const char* name);
std::uint32_t Hivemesh_SetJobAnnounce(HIVEMESH_JOB job);
std::uint32_t Hivemesh_AddJobFile(HIVEMESH_JOB job, const char* url, const char* folder, const char* fileName,
                                  std::int64_t cbSize, std::uint32_t engineFlag);
std::uint32_t Hivemesh_StartJob(HIVEMESH_JOB job, std::uint8_t highSpeed);
std::uint32_t Hivemesh_StopJob(HIVEMESH_JOB job);
std::uint32_t Hivemesh_DeleteJob(HIVEMESH_JOB job);
std::uint32_t Hivemesh_SetJobResume(HIVEMESH_JOB job, std::uint8_t resume, std::uint8_t applyToAll);
std::uint32_t Hivemesh_SetGameCode(const char* text);

// ---- Job records ------------------------------------------------------------------------------------

std::uint32_t Hivemesh_GetJobStart(HIVEMESH_JOB job, HIVEMESH_JOB_START* out);
std::uint32_t Hivemesh_GetJobProgress(HIVEMESH_JOB job, HIVEMESH_JOB_PROGRESS* out);
std::uint32_t Hivemesh_GetFileDone(HIVEMESH_JOB job, HIVEMESH_FILE_DONE* out);
std::uint32_t Hivemesh_GetJobComplete(HIVEMESH_JOB job, HIVEMESH_JOB_COMPLETE* out);
std::uint32_t Hivemesh_GetJobErrorLength(HIVEMESH_JOB job, std::uint32_t* out);
std::uint32_t Hivemesh_GetJobError(HIVEMESH_JOB job, HIVEMESH_JOB_ERROR* inout);
std::uint32_t Hivemesh_GetJobRemainingBytes(HIVEMESH_JOB job, std::uint64_t* out);

// ---- Data download ----------------------------------------------------------------------------------

std::uint32_t Hivemesh_StartDataDownload(const char* url);
std::uint32_t Hivemesh_StopDataDownload();
std::uint32_t Hivemesh_GetDataDownloadSize(std::uint64_t* out);
std::uint32_t Hivemesh_GetDataDownload(HIVEMESH_DATA_BUFFER* inout);

// ---- Size check -------------------------------------------------------------------------------------

std::uint32_t Hivemesh_AddContentLengthUrl(const char* url);
std::uint32_t Hivemesh_StartContentLengthCheck();
std::uint32_t Hivemesh_GetTotalContentLength(std::uint64_t* out);

// ---- Disk -------------------------------------------------------------------------------------------

std::uint32_t Hivemesh_CheckDiskSpace(const char* path, std::int64_t cbNeeded);
