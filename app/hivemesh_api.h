#pragma once

#include "hivemesh/engine/hivemesh.h"

#include <cstdint>

// The download library as the main dialog sees it: one operation per Hivemesh_ function that the dialog
// calls, with the same arguments and results. The application holds the library behind this interface so
// that its dialog logic can run against a scripted library in tests.
class HivemeshApi {
public:
    virtual ~HivemeshApi() = default;

    virtual std::uint32_t InitializeEX(port::WindowHandle notifyWindow, HIVEMESH_EVENT_CALLBACK callback,
                                       void* userData) = 0;
    virtual std::uint32_t Finalize() = 0;

    virtual std::uint32_t StartDataDownload(const char* url) = 0;
    virtual std::uint32_t StopDataDownload() = 0;
    virtual std::uint32_t GetDataDownloadSize(std::uint64_t* out) = 0;
    virtual std::uint32_t GetDataDownload(HIVEMESH_DATA_BUFFER* inout) = 0;

    virtual std::uint32_t AddContentLengthUrl(const char* url) = 0;
    virtual std::uint32_t StartContentLengthCheck() = 0;
    virtual std::uint32_t GetTotalContentLength(std::uint64_t* out) = 0;

    virtual std::uint32_t SetGameCode(const char* text) = 0;
    virtual std::uint32_t CreateJob(HIVEMESH_JOB* pJob, const char* code, const char* name) = 0;
    virtual std::uint32_t SetJobAnnounce(HIVEMESH_JOB job) = 0;
    virtual std::uint32_t AddJobFile(HIVEMESH_JOB job, const char* url, const char* folder,
                                     const char* fileName, std::int64_t cbSize, std::uint32_t engineFlag) = 0;
    virtual std::uint32_t StartJob(HIVEMESH_JOB job, std::uint8_t highSpeed) = 0;
    virtual std::uint32_t StopJob(HIVEMESH_JOB job) = 0;
    virtual std::uint32_t DeleteJob(HIVEMESH_JOB job) = 0;
    virtual std::uint32_t SetJobResume(HIVEMESH_JOB job, std::uint8_t resume, std::uint8_t applyToAll) = 0;

    virtual std::uint32_t GetJobStart(HIVEMESH_JOB job, HIVEMESH_JOB_START* out) = 0;
    virtual std::uint32_t GetJobProgress(HIVEMESH_JOB job, HIVEMESH_JOB_PROGRESS* out) = 0;
    virtual std::uint32_t GetFileDone(HIVEMESH_JOB job, HIVEMESH_FILE_DONE* out) = 0;
    virtual std::uint32_t GetJobComplete(HIVEMESH_JOB job, HIVEMESH_JOB_COMPLETE* out) = 0;
    virtual std::uint32_t GetJobErrorLength(HIVEMESH_JOB job, std::uint32_t* out) = 0;
    virtual std::uint32_t GetJobError(HIVEMESH_JOB job, HIVEMESH_JOB_ERROR* inout) = 0;
    virtual std::uint32_t GetJobRemainingBytes(HIVEMESH_JOB job, std::uint64_t* out) = 0;

    virtual std::uint32_t CheckDiskSpace(const char* path, std::int64_t cbNeeded) = 0;
};

// The real library: every operation forwards to its Hivemesh_ function. The library is never left to the
// process's static destruction: a process that ends through exit() while a start made here runs (a
// toolkit plugin that loses its display calls exit) finalizes it in an exit hook first.
class LibraryHivemeshApi final : public HivemeshApi {
public:
    std::uint32_t InitializeEX(port::WindowHandle notifyWindow, HIVEMESH_EVENT_CALLBACK callback,
                               void* userData) override;
    std::uint32_t Finalize() override;

    std::uint32_t StartDataDownload(const char* url) override;
    std::uint32_t StopDataDownload() override;
    std::uint32_t GetDataDownloadSize(std::uint64_t* out) override;
    std::uint32_t GetDataDownload(HIVEMESH_DATA_BUFFER* inout) override;

    std::uint32_t AddContentLengthUrl(const char* url) override;
    std::uint32_t StartContentLengthCheck() override;
    std::uint32_t GetTotalContentLength(std::uint64_t* out) override;

    std::uint32_t SetGameCode(const char* text) override;
    std::uint32_t CreateJob(HIVEMESH_JOB* pJob, const char* code, const char* name) override;
    std::uint32_t SetJobAnnounce(HIVEMESH_JOB job) override;
    std::uint32_t AddJobFile(HIVEMESH_JOB job, const char* url, const char* folder, const char* fileName,
                             std::int64_t cbSize, std::uint32_t engineFlag) override;
    std::uint32_t StartJob(HIVEMESH_JOB job, std::uint8_t highSpeed) override;
    std::uint32_t StopJob(HIVEMESH_JOB job) override;
    std::uint32_t DeleteJob(HIVEMESH_JOB job) override;
    std::uint32_t SetJobResume(HIVEMESH_JOB job, std::uint8_t resume, std::uint8_t applyToAll) override;

    std::uint32_t GetJobStart(HIVEMESH_JOB job, HIVEMESH_JOB_START* out) override;
    std::uint32_t GetJobProgress(HIVEMESH_JOB job, HIVEMESH_JOB_PROGRESS* out) override;
    std::uint32_t GetFileDone(HIVEMESH_JOB job, HIVEMESH_FILE_DONE* out) override;
    std::uint32_t GetJobComplete(HIVEMESH_JOB job, HIVEMESH_JOB_COMPLETE* out) override;
    std::uint32_t GetJobErrorLength(HIVEMESH_JOB job, std::uint32_t* out) override;
    std::uint32_t GetJobError(HIVEMESH_JOB job, HIVEMESH_JOB_ERROR* inout) override;
    std::uint32_t GetJobRemainingBytes(HIVEMESH_JOB job, std::uint64_t* out) override;

    std::uint32_t CheckDiskSpace(const char* path, std::int64_t cbNeeded) override;
};
