#pragma once

#include "hivemesh/engine/job_downloader.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace test_support {

// A job downloader that downloads nothing: tests drive it by hand. It lists jobs through the base, records
// what the base hands it, answers Begin with a result the test chooses, checks the network through the
// shared check (so the network-state seam drives it), and reports to its jobs through the base's Notify
// operations when the test says so. Safe to call from any thread.
class TestDownloader : public CJobDownloader {
public:
    struct ResumeAnswer {
        CJob* job;
        std::uint8_t resume;
        std::uint8_t applyToAll;
    };

    TestDownloader(IJobDownloadEventListener* listener, const tzSmartPtr& libraryMutex);

    // What InternalBegin answers from now on while the downloader is online (HIVEMESH_OK at first); while
    // it is offline it answers HIVEMESH_ERR_OFFLINE, as the real downloaders do.
    void setBeginResult(std::uint32_t result);

    // The jobs handed to InternalBegin and InternalStop, and the resume answers, in order of arrival.
    std::vector<CJob*> begun() const;
    std::vector<CJob*> stopped() const;
    std::vector<ResumeAnswer> resumeAnswers() const;

    // Reports through the base, as a real downloader does from its worker.
    void reportStart(CJob* job, std::uint32_t totalFiles, std::uint64_t cbTotal);
    // A progress record with the totals, the bytes done and the files done; the rest stays zero.
    void reportProgress(CJob* job, std::uint64_t cbTotal, std::uint64_t cbDone, std::uint32_t totalFiles = 0,
                        std::uint32_t doneFiles = 0);
    // The file of the job's entry `fileIndex` is finished, reported with its folder + name and URL list.
    void reportFileDone(CJob* job, std::size_t fileIndex);
    void reportError(CJob* job, std::uint32_t code, const char* text = nullptr);
    void reportComplete(CJob* job, std::uint32_t doneFiles, std::uint32_t failed = 0);

protected:
    std::uint32_t InternalBegin(CJob* job) override;
    void InternalStop(CJob* job) override;
    void CheckNetwork(CJob* job) override;
    std::uint32_t SetJobResume(CJob* job, std::uint8_t resume, std::uint8_t applyToAll) override;

private:
    mutable std::mutex mutex_;
    std::uint32_t beginResult_ = HIVEMESH_OK;
    std::vector<CJob*> begun_;
    std::vector<CJob*> stopped_;
    std::vector<ResumeAnswer> resumeAnswers_;
};

} // namespace test_support
