#pragma once

#include "app/hivemesh_api.h"

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace app_test {

// A scripted download library. It logs every call that asks the library to do something (the record
// readers are not logged), answers with scripted results, and, like the library, posts scripted events
// to the notify window after a successful call. Job handles are job1, job2, ... in order of creation.
class FakeHivemesh : public HivemeshApi {
public:
    // Results by call name ("InitializeEX", "StartDataDownload", "CheckDiskSpace", ...): the front is used
    // and dropped while more than one is left, the last one stays. Unscripted calls answer HIVEMESH_OK.
    std::map<std::string, std::deque<std::uint32_t>> results;
    // Events posted after a successful call, by its log line ("InitializeEX", "StartDataDownload <url>",
    // "StartContentLengthCheck"); consumed like the results. The event's lParam is 0.
    std::map<std::string, std::deque<std::uint32_t>> events;
    // The body of each data download, by URL.
    std::map<std::string, std::string> data;
    std::uint64_t totalContentLength = 0;
    // The bytes a job still needs, for a job that exists. Like the library, a job it does not hold (none,
    // or one deleted) answers with the size check's total.
    std::uint64_t remainingBytes = 0;
    HIVEMESH_JOB_PROGRESS progress{};
    std::deque<std::string> fileDoneTexts;
    // When set, CheckDiskSpace answers with the library's own check, which reads the free space through
    // port::setDiskSpaceSourceForTesting, instead of a scripted result.
    bool diskCheckByLibrary = false;
    std::uint32_t jobErrorCode = HIVEMESH_JOBERR_NONE;
    std::string jobErrorText;

    std::vector<std::string> calls;
    port::WindowHandle notifyWindow = 0;

    static HIVEMESH_JOB JobHandle(int number);
    static std::string JobName(HIVEMESH_JOB job);
    std::size_t CountCalls(const std::string& line) const;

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

private:
    std::uint32_t Call(const std::string& name, const std::string& line);

    std::string lastDataUrl_;
    int jobsMade_ = 0;
    std::set<HIVEMESH_JOB> liveJobs_;
};

} // namespace app_test
