#include "hivemesh/engine/job.h"
#include "hivemesh/engine/library_start.h"
#include "tests/engine/library_fixture.h"

namespace library_test {
namespace {

// Both roads are test downloaders, so the engine road can be made to fail by hand.
class FallbackTest : public StartedLibraryTest {
protected:
    FallbackTest() { engineRoad_ = true; }
};

TEST_F(FallbackTest, JobsGoTheEngineWayWhileTheEngineDownloaderExists) {
    ASSERT_NE(engine_, nullptr);
    HIVEMESH_JOB job = CreateJobWithFiles({"a.bin"});
    EXPECT_EQ(Hivemesh_StartJob(job, 1), HIVEMESH_OK);
    EXPECT_EQ(engine_->begun(), std::vector<CJob*>{AsJob(job)});
    EXPECT_EQ(Hivemesh_SetJobResume(job, 1, 1), HIVEMESH_OK);
    ASSERT_EQ(engine_->resumeAnswers().size(), 1u);
    EXPECT_EQ(Hivemesh_StopJob(job), HIVEMESH_OK);
    EXPECT_EQ(engine_->stopped(), std::vector<CJob*>{AsJob(job)});
    EXPECT_TRUE(plain_->begun().empty());
    EXPECT_TRUE(target_.eventCodes().empty()); // no engine failure
}

TEST_F(FallbackTest, DroppedEngineDownloaderMovesRunningJobsToPlainHttp) {
    HIVEMESH_JOB running = CreateJobWithFiles({"a.bin"});
    HIVEMESH_JOB idle = CreateJobWithFiles({"b.bin"});
    ASSERT_EQ(Hivemesh_StartJob(running, 1), HIVEMESH_OK);

    GetStartedJobManager()->OnEngineDownloaderFail();
    engine_ = nullptr; // handed to the reaper by the manager

    EXPECT_EQ(plain_->begun(), std::vector<CJob*>{AsJob(running)});
    EXPECT_EQ(AsJob(idle)->GetState(), JobState::Idle);
    EXPECT_EQ(Hivemesh_StartJob(idle, 1), HIVEMESH_OK);
    EXPECT_EQ(plain_->begun(), (std::vector<CJob*>{AsJob(running), AsJob(idle)}));
    EXPECT_EQ(Hivemesh_SetGameCode("falmire"), HIVEMESH_OK);
    EXPECT_EQ(Hivemesh_StopJob(running), HIVEMESH_OK);
    EXPECT_EQ(plain_->stopped(), std::vector<CJob*>{AsJob(running)});
    EXPECT_TRUE(target_.eventCodes().empty()); // no event of its own
}

TEST_F(FallbackTest, OneFailedEngineJobRunsOverPlainHttp) {
    HIVEMESH_JOB job = CreateJobWithFiles({"a.bin"});
    ASSERT_EQ(Hivemesh_StartJob(job, 1), HIVEMESH_OK);

    // The engine downloader unlists the job before it reports the failure.
    engine_->RemoveJob(AsJob(job));
    GetStartedJobManager()->OnEngineJobFail(AsJob(job));
    EXPECT_EQ(plain_->begun(), std::vector<CJob*>{AsJob(job)});

    // Resume answers still go to the engine downloader, which no longer runs the job.
    EXPECT_EQ(Hivemesh_SetJobResume(job, 1, 1), HIVEMESH_ERR_NOT_RUNNING);
    // A job that is no longer listed is ignored.
    ASSERT_EQ(Hivemesh_DeleteJob(job), HIVEMESH_OK);
    GetStartedJobManager()->OnEngineJobFail(AsJob(job));
    EXPECT_EQ(plain_->begun().size(), 1u);
}

} // namespace
} // namespace library_test
