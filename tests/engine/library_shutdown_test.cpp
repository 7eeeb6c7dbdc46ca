#include "hivemesh/engine/job.h"
#include "hivemesh/engine/job_downloader.h"
#include "tests/engine/library_fixture.h"
#include "tests/support/deadlock_watchdog.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace library_test {
namespace {

// A downloader with one request worker per job, as the plain-HTTP road has. A worker runs until its job is
// stopped or the downloader is destroyed, and then reports to the job through the base, which takes the
// library mutex. Stopping and destroying wait for the workers.
class WorkerDownloader : public CJobDownloader {
public:
    WorkerDownloader(IJobDownloadEventListener* listener, const tzSmartPtr& mutex)
        : CJobDownloader(listener, mutex) {}

    ~WorkerDownloader() override {
        std::map<CJob*, std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            stopAll_ = true;
            workers.swap(workers_);
        }
        stopRequested_.notify_all();
        for (auto& [job, worker] : workers) {
            worker.join();
        }
    }

protected:
    std::uint32_t InternalBegin(CJob* job) override {
        std::lock_guard lock(mutex_);
        workers_.emplace(job, std::thread([this, job] { RunWorker(job); }));
        return HIVEMESH_OK;
    }

    void InternalStop(CJob* job) override {
        std::thread worker;
        {
            std::lock_guard lock(mutex_);
            stopped_.push_back(job);
            worker = std::move(workers_.at(job));
            workers_.erase(job);
        }
        stopRequested_.notify_all();
        worker.join();
    }

    void CheckNetwork(CJob*) override {}

private:
    void RunWorker(CJob* job) {
        {
            std::unique_lock lock(mutex_);
            stopRequested_.wait(lock, [&] {
                return stopAll_ || std::find(stopped_.begin(), stopped_.end(), job) != stopped_.end();
            });
        }
        NotifyError(job, HIVEMESH_JOBERR_DOWNLOAD_FAILED, "cancelled");
    }

    std::mutex mutex_;
    std::condition_variable stopRequested_;
    std::map<CJob*, std::thread> workers_;
    std::vector<CJob*> stopped_;
    bool stopAll_ = false;
};

class ShutdownTest : public StartedLibraryTest {
protected:
    ShutdownTest() {
        plainFactory_ = [](IJobDownloadEventListener* listener, const tzSmartPtr& mutex) {
            return std::make_unique<WorkerDownloader>(listener, mutex);
        };
    }
};

// Stopping or deleting a job waits for its worker, and the worker needs the library mutex to report: the
// wait must not happen while the mutex is held.
TEST_F(ShutdownTest, StopAndDeleteWaitForTheWorkerWithoutHoldingTheLibraryMutex) {
    HIVEMESH_JOB stopped = CreateJobWithFiles({"a.bin"});
    HIVEMESH_JOB deleted = CreateJobWithFiles({"b.bin"});
    ASSERT_EQ(Hivemesh_StartJob(stopped, 1), HIVEMESH_OK);
    ASSERT_EQ(Hivemesh_StartJob(deleted, 1), HIVEMESH_OK);
    test_support::WithDeadlockWatchdog("StopJob", [&] { EXPECT_EQ(Hivemesh_StopJob(stopped), HIVEMESH_OK); });
    test_support::WithDeadlockWatchdog("DeleteJob",
                                       [&] { EXPECT_EQ(Hivemesh_DeleteJob(deleted), HIVEMESH_OK); });
    // Both workers reported after their job had been unlisted: nothing reached the jobs.
    EXPECT_EQ(target_.eventCodes(), std::vector<std::uint32_t>{HIVEMESH_EVENT_ENGINE_FAILED});
}

// Finalize with a running job: the worker ends (and reports to its job, which must still exist) before the
// job is deleted, and without waiting on the library mutex.
TEST_F(ShutdownTest, FinalizeEndsTheWorkersBeforeItDeletesTheJobs) {
    HIVEMESH_JOB job = CreateJobWithFiles({"a.bin"});
    ASSERT_EQ(Hivemesh_StartJob(job, 1), HIVEMESH_OK);
    test_support::WithDeadlockWatchdog("Finalize", [] { EXPECT_EQ(Hivemesh_Finalize(), HIVEMESH_OK); });
    const std::vector<test_support::RecordedPost> posts = target_.posts();
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.back(), (test_support::RecordedPost{WM_HIVEMESH_EVENT, HIVEMESH_EVENT_JOB_ERROR,
                                                        reinterpret_cast<std::intptr_t>(job)}));
}

} // namespace
} // namespace library_test
