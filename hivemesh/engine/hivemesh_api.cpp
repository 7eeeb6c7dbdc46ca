// The Hivemesh_ functions that need a started library hand the call to the job manager; without one they
// answer HIVEMESH_ERR_FAILED and do nothing else.

#include "hivemesh/engine/hivemesh.h"
#include "hivemesh/engine/job_manager.h"
#include "hivemesh/engine/library_start.h"
#include "hivemesh/transport/platform/ut_disk.h"

// No handle exists yet to test here, so only the started library is checked; pJob, code and name
// reach the manager exactly as given, and any check on them is the manager's.
std::uint32_t Hivemesh_CreateJob(HIVEMESH_JOB* pJob, const char* code, const char* name) {
    CJobManager* manager = GetStartedJobManager();
    return manager ? manager->CreateJob(pJob, code, name) : HIVEMESH_ERR_FAILED;
}

// A null handle answers HIVEMESH_ERR_FAILED before the manager is reached, the same answer as a
// library that is not started, so the result alone does not tell the two apart; every
// handle-taking job function below makes the same test.
std::uint32_t Hivemesh_SetJobAnnounce(HIVEMESH_JOB job) {
    CJobManager* manager = GetStartedJobManager();
    return manager && job ? manager->SetJobAnnounce(job) : HIVEMESH_ERR_FAILED;
}

// The more specific answers, such as HIVEMESH_ERR_INVALID_URL or HIVEMESH_ERR_INVALID_PATH, can
// only come from the manager; this layer itself answers only HIVEMESH_ERR_FAILED, for a null job
// or a library that is not started.
std::uint32_t Hivemesh_AddJobFile(HIVEMESH_JOB job, const char* url, const char* folder, const char* fileName,
                                  std::int64_t cbSize, std::uint32_t engineFlag) {
    CJobManager* manager = GetStartedJobManager();
    return manager && job ? manager->AddJobFile(job, url, folder, fileName, cbSize, engineFlag)
                          : HIVEMESH_ERR_FAILED;
}

// highSpeed is forwarded as the raw byte the caller gave, without being narrowed to 0 or 1 here.
std::uint32_t Hivemesh_StartJob(HIVEMESH_JOB job, std::uint8_t highSpeed) {
    CJobManager* manager = GetStartedJobManager();
    return manager && job ? manager->StartJob(job, highSpeed) : HIVEMESH_ERR_FAILED;
}

std::uint32_t Hivemesh_StopJob(HIVEMESH_JOB job) {
    CJobManager* manager = GetStartedJobManager();
    return manager && job ? manager->StopJob(job) : HIVEMESH_ERR_FAILED;
}

std::uint32_t Hivemesh_DeleteJob(HIVEMESH_JOB job) {
    CJobManager* manager = GetStartedJobManager();
    return manager && job ? manager->DeleteJob(job) : HIVEMESH_ERR_FAILED;
}

// Both flags are forwarded as raw bytes; the handle must be non-null even though applyToAll may
// reach beyond this one job.
std::uint32_t Hivemesh_SetJobResume(HIVEMESH_JOB job, std::uint8_t resume, std::uint8_t applyToAll) {
    CJobManager* manager = GetStartedJobManager();
    return manager && job ? manager->SetJobResume(job, resume, applyToAll) : HIVEMESH_ERR_FAILED;
}

// Takes no job, so only a started library is required; the text is forwarded as given, null
// included.
std::uint32_t Hivemesh_SetGameCode(const char* text) {
    CJobManager* manager = GetStartedJobManager();
    return manager ? manager->SetGameCode(text) : HIVEMESH_ERR_FAILED;
}

// The record readers from here through Hivemesh_GetJobError test the job but not the out pointer,
// so a null record pointer is passed on to the manager.
std::uint32_t Hivemesh_GetJobStart(HIVEMESH_JOB job, HIVEMESH_JOB_START* out) {
    CJobManager* manager = GetStartedJobManager();
    return manager && job ? manager->GetJobStart(job, out) : HIVEMESH_ERR_FAILED;
}

std::uint32_t Hivemesh_GetJobProgress(HIVEMESH_JOB job, HIVEMESH_JOB_PROGRESS* out) {
    CJobManager* manager = GetStartedJobManager();
    return manager && job ? manager->GetJobProgress(job, out) : HIVEMESH_ERR_FAILED;
}

std::uint32_t Hivemesh_GetFileDone(HIVEMESH_JOB job, HIVEMESH_FILE_DONE* out) {
    CJobManager* manager = GetStartedJobManager();
    return manager && job ? manager->GetFileDone(job, out) : HIVEMESH_ERR_FAILED;
}

std::uint32_t Hivemesh_GetJobComplete(HIVEMESH_JOB job, HIVEMESH_JOB_COMPLETE* out) {
    CJobManager* manager = GetStartedJobManager();
    return manager && job ? manager->GetJobComplete(job, out) : HIVEMESH_ERR_FAILED;
}

std::uint32_t Hivemesh_GetJobErrorLength(HIVEMESH_JOB job, std::uint32_t* out) {
    CJobManager* manager = GetStartedJobManager();
    return manager && job ? manager->GetJobErrorLength(job, out) : HIVEMESH_ERR_FAILED;
}

std::uint32_t Hivemesh_GetJobError(HIVEMESH_JOB job, HIVEMESH_JOB_ERROR* inout) {
    CJobManager* manager = GetStartedJobManager();
    return manager && job ? manager->GetJobError(job, inout) : HIVEMESH_ERR_FAILED;
}

// The one job function that takes a null handle: it then answers with the size-check total.
std::uint32_t Hivemesh_GetJobRemainingBytes(HIVEMESH_JOB job, std::uint64_t* out) {
    CJobManager* manager = GetStartedJobManager();
    return manager ? manager->GetJobRemainingBytes(job, out) : HIVEMESH_ERR_FAILED;
}

// The data-download functions name no job, so the only check made here is for a started library.
std::uint32_t Hivemesh_StartDataDownload(const char* url) {
    CJobManager* manager = GetStartedJobManager();
    return manager ? manager->StartDataDownload(url) : HIVEMESH_ERR_FAILED;
}

std::uint32_t Hivemesh_StopDataDownload() {
    CJobManager* manager = GetStartedJobManager();
    return manager ? manager->StopDataDownload() : HIVEMESH_ERR_FAILED;
}

std::uint32_t Hivemesh_GetDataDownloadSize(std::uint64_t* out) {
    CJobManager* manager = GetStartedJobManager();
    return manager ? manager->GetDataDownloadSize(out) : HIVEMESH_ERR_FAILED;
}

// The header asks for cbData to equal the size from Hivemesh_GetDataDownloadSize, so that call has
// to come first.
std::uint32_t Hivemesh_GetDataDownload(HIVEMESH_DATA_BUFFER* inout) {
    CJobManager* manager = GetStartedJobManager();
    return manager ? manager->GetDataDownload(inout) : HIVEMESH_ERR_FAILED;
}

// URLs are handed over one call at a time and forwarded as given; no check on them is made here.
std::uint32_t Hivemesh_AddContentLengthUrl(const char* url) {
    CJobManager* manager = GetStartedJobManager();
    return manager ? manager->AddContentLengthUrl(url) : HIVEMESH_ERR_FAILED;
}

std::uint32_t Hivemesh_StartContentLengthCheck() {
    CJobManager* manager = GetStartedJobManager();
    return manager ? manager->StartContentLengthCheck() : HIVEMESH_ERR_FAILED;
}

std::uint32_t Hivemesh_GetTotalContentLength(std::uint64_t* out) {
    CJobManager* manager = GetStartedJobManager();
    return manager ? manager->GetTotalContentLength(out) : HIVEMESH_ERR_FAILED;
}

// Needs no started library.
std::uint32_t Hivemesh_CheckDiskSpace(const char* path, std::int64_t cbNeeded) {
    // The helper's yes or no maps onto the only two answers: HIVEMESH_OK or HIVEMESH_ERR_FAILED,
    // whatever the reason for a no.
    return ut_HasEnoughDiskSpace(path, cbNeeded) ? HIVEMESH_OK : HIVEMESH_ERR_FAILED;
}
