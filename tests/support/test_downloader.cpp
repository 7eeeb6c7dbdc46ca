/*
 * Stands in for a real job downloader by recording what CJobDownloader hands to its overrides
 * instead of downloading. InternalBegin, InternalStop and SetJobResume append to their lists under
 * mutex_, and the accessors return copies under the same lock, so a test thread can read while
 * engine threads call in. The report* methods forward straight to the base's Notify operations,
 * and the test decides when they run.
 */
#include "tests/support/test_downloader.h"

#include "hivemesh/engine/job.h"

#include <string>

namespace test_support {

TestDownloader::TestDownloader(IJobDownloadEventListener* listener, const tzSmartPtr& libraryMutex)
    : CJobDownloader(listener, libraryMutex) {}

void TestDownloader::setBeginResult(std::uint32_t result) {
    std::lock_guard guard(mutex_);
    beginResult_ = result;
}

// A copy, so the caller can look at it while other threads keep appending.
std::vector<CJob*> TestDownloader::begun() const {
    std::lock_guard guard(mutex_);
    return begun_;
}

std::vector<CJob*> TestDownloader::stopped() const {
    std::lock_guard guard(mutex_);
    return stopped_;
}

std::vector<TestDownloader::ResumeAnswer> TestDownloader::resumeAnswers() const {
    std::lock_guard guard(mutex_);
    return resumeAnswers_;
}

void TestDownloader::reportStart(CJob* job, std::uint32_t totalFiles, std::uint64_t cbTotal) {
    NotifyJobStart(job, totalFiles, cbTotal);
}

void TestDownloader::reportProgress(CJob* job, std::uint64_t cbTotal, std::uint64_t cbDone,
                                    std::uint32_t totalFiles, std::uint32_t doneFiles) {
    HIVEMESH_JOB_PROGRESS progress{};
    progress.cbTotal = cbTotal;
    progress.cbDone = cbDone;
    progress.totalFiles = totalFiles;
    progress.doneFiles = doneFiles;
    // Worked out by the base's GetPercent from the byte totals; the remaining fields stay zero
    // from the value initialisation.
    progress.percent = GetPercent(static_cast<std::int64_t>(cbTotal), static_cast<std::int64_t>(cbDone));
    NotifyProgress(job, &progress);
}

void TestDownloader::reportFileDone(CJob* job, std::size_t fileIndex) {
    // at() throws std::out_of_range for a bad index. The path is kept in a local string so its
    // c_str stays valid during the call.
    const JobFileEntry& entry = *job->GetFiles().at(fileIndex);
    const std::string path = entry.fullPath();
    NotifyFileDone(job, path.c_str(), nullptr, entry.urlList.c_str());
}

void TestDownloader::reportError(CJob* job, std::uint32_t code, const char* text) {
    NotifyError(job, code, text);
}

void TestDownloader::reportComplete(CJob* job, std::uint32_t doneFiles, std::uint32_t failed) {
    NotifyComplete(job, doneFiles, failed);
}

std::uint32_t TestDownloader::InternalBegin(CJob* job) {
    std::lock_guard guard(mutex_);
    begun_.push_back(job);
    // The job is recorded even when the answer is offline. The offline check takes priority over
    // the result set with setBeginResult.
    return IsOffline() ? HIVEMESH_ERR_OFFLINE : beginResult_;
}

void TestDownloader::InternalStop(CJob* job) {
    std::lock_guard guard(mutex_);
    stopped_.push_back(job);
}

void TestDownloader::CheckNetwork(CJob* job) {
    // Uses the base's shared check, so the network-state seam drives this downloader as it would a
    // real one.
    CheckNetworkState(job);
}

std::uint32_t TestDownloader::SetJobResume(CJob* job, std::uint8_t resume, std::uint8_t applyToAll) {
    std::lock_guard guard(mutex_);
    resumeAnswers_.push_back(ResumeAnswer{job, resume, applyToAll});
    // Every resume request is accepted and only recorded.
    return HIVEMESH_OK;
}

} // namespace test_support
