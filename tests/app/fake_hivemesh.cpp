/*
 * Stands in for the library API so tests can script it. Most calls append a text line to `calls`,
 * return the next code from their name's queue in `results` (HIVEMESH_OK when none is set) and, on
 * success, post WM_HIVEMESH_EVENT with the next queued event for that exact line to the window
 * given to InitializeEX. InitializeEX must therefore come first. Jobs are made-up handles. Data
 * and size getters read `data` under the URL of the last StartDataDownload, and the remaining
 * getters return fixed fields without recording a call.
 */
#include "tests/app/fake_hivemesh.h"

#include <algorithm>
#include <cstring>

namespace app_test {

namespace {

// The last entry sticks: it is returned but not popped, so {5, 0} gives 5, then 0 for every later
// call. The queue must not be empty.
std::uint32_t Take(std::deque<std::uint32_t>& queue) {
    const std::uint32_t value = queue.front();
    if (queue.size() > 1)
        queue.pop_front();
    return value;
}

// A null argument becomes "(null)", so lines built from it can still be compared.
std::string Text(const char* text) {
    return text == nullptr ? "(null)" : text;
}

} // namespace

// Number 3 gives handle 0x1003; numbers from CreateJob start at 1, so a handle is never null.
HIVEMESH_JOB FakeHivemesh::JobHandle(int number) {
    return reinterpret_cast<HIVEMESH_JOB>(static_cast<std::uintptr_t>(0x1000 + number));
}

// Reverses JobHandle: 0x1003 becomes "job3", and null becomes "job0".
std::string FakeHivemesh::JobName(HIVEMESH_JOB job) {
    if (job == nullptr)
        return "job0";
    return "job" + std::to_string(reinterpret_cast<std::uintptr_t>(job) - 0x1000);
}

// Counts only lines that match exactly, arguments included.
std::size_t FakeHivemesh::CountCalls(const std::string& line) const {
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), line));
}

// The call is recorded even when it fails, and a scripted failure posts no event.
std::uint32_t FakeHivemesh::Call(const std::string& name, const std::string& line) {
    calls.push_back(line);
    auto result = results.find(name);
    const std::uint32_t code = result == results.end() ? HIVEMESH_OK : Take(result->second);
    auto event = events.find(line);
    if (code == HIVEMESH_OK && event != events.end())
        port::postMessage(notifyWindow, WM_HIVEMESH_EVENT, Take(event->second), 0);
    return code;
}

// The callback and its context are ignored, so events arrive only as posted messages.
std::uint32_t FakeHivemesh::InitializeEX(port::WindowHandle window, HIVEMESH_EVENT_CALLBACK, void*) {
    notifyWindow = window;
    return Call("InitializeEX", "InitializeEX");
}

std::uint32_t FakeHivemesh::Finalize() {
    return Call("Finalize", "Finalize");
}

std::uint32_t FakeHivemesh::StartDataDownload(const char* url) {
    lastDataUrl_ = Text(url);
    return Call("StartDataDownload", "StartDataDownload " + lastDataUrl_);
}

std::uint32_t FakeHivemesh::StopDataDownload() {
    return Call("StopDataDownload", "StopDataDownload");
}

// operator[] adds an empty body for an unknown URL, and an empty body reports failure, so a
// zero-length body can't be served.
std::uint32_t FakeHivemesh::GetDataDownloadSize(std::uint64_t* out) {
    const std::string& body = data[lastDataUrl_];
    if (body.empty())
        return HIVEMESH_ERR_FAILED;
    *out = body.size();
    return HIVEMESH_OK;
}

// The buffer must be exactly the size GetDataDownloadSize reported.
std::uint32_t FakeHivemesh::GetDataDownload(HIVEMESH_DATA_BUFFER* inout) {
    const std::string& body = data[lastDataUrl_];
    if (inout->pData == nullptr || inout->cbData != body.size())
        return HIVEMESH_ERR_FAILED;
    std::memcpy(inout->pData, body.data(), body.size());
    return HIVEMESH_OK;
}

std::uint32_t FakeHivemesh::AddContentLengthUrl(const char* url) {
    return Call("AddContentLengthUrl", "AddContentLengthUrl " + Text(url));
}

std::uint32_t FakeHivemesh::StartContentLengthCheck() {
    return Call("StartContentLengthCheck", "StartContentLengthCheck");
}

// Reports `totalContentLength` whatever URLs were added, and records no call.
std::uint32_t FakeHivemesh::GetTotalContentLength(std::uint64_t* out) {
    *out = totalContentLength;
    return HIVEMESH_OK;
}

std::uint32_t FakeHivemesh::SetGameCode(const char* text) {
    return Call("SetGameCode", "SetGameCode " + Text(text));
}

// The handle is made live before the scripted result is taken, so even a failed CreateJob leaves a
// live job.
std::uint32_t FakeHivemesh::CreateJob(HIVEMESH_JOB* pJob, const char* code, const char* name) {
    *pJob = JobHandle(++jobsMade_);
    liveJobs_.insert(*pJob);
    return Call("CreateJob", "CreateJob " + JobName(*pJob) + " code=" + Text(code) + " name=" + Text(name));
}

std::uint32_t FakeHivemesh::SetJobAnnounce(HIVEMESH_JOB job) {
    return Call("SetJobAnnounce", "SetJobAnnounce " + JobName(job));
}

std::uint32_t FakeHivemesh::AddJobFile(HIVEMESH_JOB job, const char* url, const char* folder,
                                       const char* fileName, std::int64_t cbSize, std::uint32_t engineFlag) {
    return Call("AddJobFile", "AddJobFile " + JobName(job) + " " + Text(url) + " " + Text(folder) + " " +
                                  Text(fileName) + " " + std::to_string(cbSize) + " " +
                                  std::to_string(engineFlag));
}

std::uint32_t FakeHivemesh::StartJob(HIVEMESH_JOB job, std::uint8_t highSpeed) {
    return Call("StartJob", "StartJob " + JobName(job) + " " + std::to_string(highSpeed));
}

std::uint32_t FakeHivemesh::StopJob(HIVEMESH_JOB job) {
    return Call("StopJob", "StopJob " + JobName(job));
}

std::uint32_t FakeHivemesh::DeleteJob(HIVEMESH_JOB job) {
    // The job stops being live even when the scripted result is a failure.
    liveJobs_.erase(job);
    return Call("DeleteJob", "DeleteJob " + JobName(job));
}

std::uint32_t FakeHivemesh::SetJobResume(HIVEMESH_JOB job, std::uint8_t resume, std::uint8_t applyToAll) {
    return Call("SetJobResume", "SetJobResume " + JobName(job) + " " + std::to_string(resume) + " " +
                                    std::to_string(applyToAll));
}

std::uint32_t FakeHivemesh::GetJobStart(HIVEMESH_JOB, HIVEMESH_JOB_START*) {
    return HIVEMESH_OK;
}

std::uint32_t FakeHivemesh::GetJobProgress(HIVEMESH_JOB, HIVEMESH_JOB_PROGRESS* out) {
    *out = progress;
    return HIVEMESH_OK;
}

// Each call takes one queued text, cut to fit szText; with none left, `out` is left untouched.
std::uint32_t FakeHivemesh::GetFileDone(HIVEMESH_JOB, HIVEMESH_FILE_DONE* out) {
    if (fileDoneTexts.empty())
        return HIVEMESH_OK;
    const std::string text = fileDoneTexts.front();
    fileDoneTexts.pop_front();
    std::snprintf(out->szText, sizeof out->szText, "%s", text.c_str());
    return HIVEMESH_OK;
}

std::uint32_t FakeHivemesh::GetJobComplete(HIVEMESH_JOB, HIVEMESH_JOB_COMPLETE*) {
    return HIVEMESH_OK;
}

// The length includes the terminating null, and 0 means there is no error text.
std::uint32_t FakeHivemesh::GetJobErrorLength(HIVEMESH_JOB, std::uint32_t* out) {
    *out = jobErrorText.empty() ? 0 : static_cast<std::uint32_t>(jobErrorText.size() + 1);
    return HIVEMESH_OK;
}

// Copies the text plus its null, so the buffer needs the length from GetJobErrorLength.
std::uint32_t FakeHivemesh::GetJobError(HIVEMESH_JOB, HIVEMESH_JOB_ERROR* inout) {
    inout->code = jobErrorCode;
    if (inout->pszText != nullptr)
        std::memcpy(inout->pszText, jobErrorText.c_str(), jobErrorText.size() + 1);
    return HIVEMESH_OK;
}

// A deleted or unknown job reports the total content length instead of `remainingBytes`.
std::uint32_t FakeHivemesh::GetJobRemainingBytes(HIVEMESH_JOB job, std::uint64_t* out) {
    if (liveJobs_.count(job) == 0)
        return GetTotalContentLength(out);
    *out = remainingBytes;
    return HIVEMESH_OK;
}

// The call is always recorded and a scripted code consumed. With `diskCheckByLibrary` the real
// library answers instead, but an event is still posted when the scripted code was OK.
std::uint32_t FakeHivemesh::CheckDiskSpace(const char* path, std::int64_t cbNeeded) {
    const std::uint32_t scripted =
        Call("CheckDiskSpace", "CheckDiskSpace " + Text(path) + " " + std::to_string(cbNeeded));
    return diskCheckByLibrary ? Hivemesh_CheckDiskSpace(path, cbNeeded) : scripted;
}

} // namespace app_test
