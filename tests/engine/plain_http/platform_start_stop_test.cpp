#include "hivemesh/engine/request/worker_thread.h"
#include "tests/engine/plain_http/platform_library_fixture.h"
#include "tests/support/closed_port.h"
#include "tests/support/file_bytes.h"
#include "tests/support/sanitizer_build.h"

namespace plainhttp_test {
namespace {

// `count` mirror URLs on a port that refuses every connection, '|' between them.
std::string RefusingMirrors(const test_support::ClosedPort& refusing, int count) {
    std::string list;
    for (int i = 0; i < count; ++i) {
        list += (list.empty() ? "" : "|") + refusing.url("/m" + std::to_string(i) + ".bin");
    }
    return list;
}

// Jobs whose every attempt fails at once, so that their workers keep opening files, failing and starting
// the next attempt while the jobs are stopped: three whose sizes are known (they download at once) and one
// whose size is checked first (its check fails and removes the job by itself, now and then during a stop).
class StartStopTest : public PlainHttpLibraryTest {
protected:
    static constexpr int kKnownJobs = 3;
    static constexpr int kMirrors = 8;

    void CreateFailingJobs() {
        const std::string mirrors = RefusingMirrors(refused_, kMirrors);
        known_.clear();
        for (int i = 0; i < kKnownJobs; ++i) {
            HIVEMESH_JOB job = nullptr;
            ASSERT_EQ(Hivemesh_CreateJob(&job, "fal", "Known"), HIVEMESH_OK);
            const std::string name = "known" + std::to_string(i) + ".bin";
            ASSERT_EQ(Hivemesh_AddJobFile(job, mirrors.c_str(), folder_.c_str(), name.c_str(), 1000, 1),
                      HIVEMESH_OK);
            known_.push_back(job);
        }
        checked_ = nullptr;
        ASSERT_EQ(Hivemesh_CreateJob(&checked_, "fal", "Checked"), HIVEMESH_OK);
        ASSERT_EQ(Hivemesh_AddJobFile(checked_, mirrors.c_str(), folder_.c_str(), "unknown.bin", -1, 1),
                  HIVEMESH_OK);
    }

    void StartFailingJobs() {
        for (HIVEMESH_JOB job : known_) {
            ASSERT_EQ(Hivemesh_StartJob(job, 1), HIVEMESH_OK);
        }
        ASSERT_EQ(Hivemesh_StartJob(checked_, 1), HIVEMESH_OK);
    }

    test_support::ClosedPort refused_;
    std::vector<HIVEMESH_JOB> known_;
    HIVEMESH_JOB checked_ = nullptr;
};

// A stop must never meet a worker half-way through a report: the session's listener and its context are
// detached together, after any report in progress and before the job's slot is emptied. A plain build
// needs many rounds to meet that timing; ThreadSanitizer sees an unguarded detach in a few (see
// sanitizer_build.h).
TEST_F(StartStopTest, RepeatedStartAndStopWhileEveryAttemptFails) {
    const int rounds = test_support::kThreadSanitizerBuild ? 200 : 2000;
    CreateFailingJobs();
    for (int round = 0; round < rounds; ++round) {
        StartFailingJobs();
        for (HIVEMESH_JOB job : known_) {
            ASSERT_EQ(Hivemesh_StopJob(job), HIVEMESH_OK);
        }
        // The check may have failed already, which takes the job off its downloader.
        const std::uint32_t stopped = Hivemesh_StopJob(checked_);
        ASSERT_TRUE(stopped == HIVEMESH_OK || stopped == HIVEMESH_ERR_FAILED) << stopped;
    }

    // Nothing of the stopped runs is left behind: a job of a served file downloads as usual.
    const std::string body = test_support::LoopbackHttpServer::generatedBytes(0, 100000);
    server_.addContent("/files/after.bin", body);
    AddFile("after.bin", {"/files/after.bin"}, -1);
    ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
    ASSERT_TRUE(WaitFor(HIVEMESH_EVENT_JOB_COMPLETE));
    EXPECT_EQ(test_support::ReadFileBytes(folder_ + "after.bin"), body);
}

// Finalize with jobs in every state (checking, retrying, failing by themselves) ends every worker, however
// often the library is started again.
TEST_F(StartStopTest, RepeatedFinalizeWhileJobsRun) {
    for (int round = 0; round < 100; ++round) {
        CreateFailingJobs();
        StartFailingJobs();
        ASSERT_EQ(Hivemesh_Finalize(), HIVEMESH_OK);
        ASSERT_EQ(CWorkerThread::RunningCountForTesting(), 0u) << "round " << round;
        ASSERT_EQ(Hivemesh_InitializeEX(target_.handle(), nullptr, nullptr), HIVEMESH_OK);
    }
}

// A completed job's session is handed to the reaper by its own last worker; Finalize joins the reaper, so
// that no thread of the library runs on while the process ends.
TEST_F(PlainHttpLibraryTest, NoWorkerOutlivesFinalizeOnceAJobCompleted) {
    server_.addContent("/files/a.bin", std::string(5000, 'a'));
    AddFile("a.bin", {"/files/a.bin"}, -1);
    ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
    ASSERT_TRUE(WaitFor(HIVEMESH_EVENT_JOB_COMPLETE));
    ASSERT_EQ(Hivemesh_Finalize(), HIVEMESH_OK);
    EXPECT_EQ(CWorkerThread::RunningCountForTesting(), 0u);
}

} // namespace
} // namespace plainhttp_test
