/*
 * Drives the job list of CJobDownloader through TestDownloader, which records each job handed to
 * its Begin and Stop hooks. Begin lists a job and marks it Running. Stop unlists it and marks it
 * Idle. RemoveJob and NotifyErrorAndRemove unlist it without touching its state, and a complete
 * report unlists it and marks it Done. The tick runs only while at least one job is listed.
 * Reports for a job that is not listed raise nothing.
 */
#include "tests/engine/job_downloader_fixture.h"
#include "tests/support/temp_home.h"

namespace test_support {
namespace {

TEST_F(JobDownloaderTest, BeginStopBeginListsTheJobAgainWithARunningTick) {
    EXPECT_EQ(downloader_.Begin(&first_), HIVEMESH_OK);
    // A refused second Begin never reaches the subclass, so begun() records only the first and
    // third calls.
    EXPECT_EQ(downloader_.Begin(&first_), HIVEMESH_ERR_ALREADY_RUNNING);
    EXPECT_EQ(first_.GetState(), JobState::Running);
    EXPECT_TRUE(downloader_.IsTickRunning());

    EXPECT_EQ(downloader_.Stop(&first_), HIVEMESH_OK);
    EXPECT_EQ(first_.GetState(), JobState::Idle);
    EXPECT_EQ(downloader_.FindJob(&first_), nullptr);
    EXPECT_FALSE(downloader_.IsTickRunning());
    EXPECT_EQ(downloader_.Stop(&first_), HIVEMESH_ERR_NOT_RUNNING);

    // The subclass now answers with a failure. The base class still lists the job and marks it
    // Running, then passes that code back to the caller.
    downloader_.setBeginResult(HIVEMESH_ERR_FAILED);
    EXPECT_EQ(downloader_.Begin(&first_),
              HIVEMESH_ERR_FAILED); // the subclass's answer, the job listed all the same
    EXPECT_EQ(downloader_.FindJob(&first_), &first_);
    EXPECT_EQ(first_.GetState(), JobState::Running);
    EXPECT_TRUE(downloader_.IsTickRunning());

    EXPECT_EQ(downloader_.begun(), (std::vector<CJob*>{&first_, &first_}));
    EXPECT_EQ(downloader_.stopped(), (std::vector<CJob*>{&first_}));
}

TEST_F(JobDownloaderTest, TheTickRunsUntilTheLastJobLeaves) {
    downloader_.Begin(&first_);
    downloader_.Begin(&second_);
    // One job remains listed, so the tick keeps running.
    downloader_.Stop(&first_);
    EXPECT_TRUE(downloader_.IsTickRunning());
    downloader_.RemoveJob(&second_);
    EXPECT_FALSE(downloader_.IsTickRunning());
    EXPECT_EQ(second_.GetState(), JobState::Running); // removing leaves the state alone

    downloader_.Begin(&first_);
    // The complete report marks the job Done and unlists it. With the list empty, the tick stops.
    downloader_.reportComplete(&first_, 0);
    EXPECT_FALSE(downloader_.IsTickRunning());
    EXPECT_EQ(first_.GetState(), JobState::Done);
}

TEST_F(JobDownloaderTest, SetOptionReachesTheSubclassOnlyForAListedJob) {
    // For an unlisted job, SetOption answers HIVEMESH_ERR_NOT_RUNNING without reaching the
    // subclass. For a listed job, its two values arrive as resume and applyToAll.
    EXPECT_EQ(downloader_.SetOption(&first_, 1, 0), HIVEMESH_ERR_NOT_RUNNING);
    downloader_.Begin(&first_);
    EXPECT_EQ(downloader_.SetOption(&first_, 1, 1), HIVEMESH_OK);

    const auto answers = downloader_.resumeAnswers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].job, &first_);
    EXPECT_EQ(answers[0].resume, 1);
    EXPECT_EQ(answers[0].applyToAll, 1);
}

TEST_F(JobDownloaderTest, ReportsForAJobThatIsNotListedRaiseNothing) {
    downloader_.Begin(&first_);
    downloader_.reportProgress(&first_, 1000, 10);
    downloader_.Stop(&first_);
    // Snapshot of the posts, taken after Stop, to show that the late reports below add none.
    const std::size_t postsBefore = target_.posts().size();

    downloader_.reportStart(&first_, 1, 1000);
    downloader_.reportProgress(&first_, 1000, 500);
    downloader_.reportError(&first_, HIVEMESH_JOBERR_DOWNLOAD_FAILED, "late");
    downloader_.NotifyErrorAndRemove(&first_, HIVEMESH_JOBERR_DOWNLOAD_FAILED, "late");
    downloader_.reportComplete(&first_, 1);

    EXPECT_EQ(target_.posts().size(), postsBefore);
    EXPECT_EQ(first_.GetState(), JobState::Idle);
    HIVEMESH_JOB_PROGRESS progress{};
    first_.GetProgress(&progress);
    // Progress stays at the 10 bytes reported while the job was still listed.
    EXPECT_EQ(progress.cbDone, 10u);
    HIVEMESH_JOB_COMPLETE complete{};
    first_.TakeComplete(&complete);
    EXPECT_EQ(complete.totalFiles, 0u);
    EXPECT_EQ(complete.doneFiles, 0u);
}

TEST_F(JobDownloaderTest, ReportsReachAListedJobInOrder) {
    ASSERT_EQ(first_.AddFile("http://host/a.bin", (currentHome().root() / "dl").c_str(), nullptr, 10, 1),
              HIVEMESH_OK);
    downloader_.Begin(&first_);

    downloader_.reportStart(&first_, 1, 10);
    downloader_.reportProgress(&first_, 10, 10, 1, 1);
    downloader_.reportFileDone(&first_, 0);
    downloader_.reportComplete(&first_, 1);

    // FILE_DONE is expected ahead of JOB_PROGRESS, even though reportProgress was called before
    // reportFileDone.
    EXPECT_EQ(eventsOf(first_), (Events{HIVEMESH_EVENT_JOB_START, HIVEMESH_EVENT_FILE_DONE,
                                        HIVEMESH_EVENT_JOB_PROGRESS, HIVEMESH_EVENT_JOB_COMPLETE}));
    EXPECT_EQ(downloader_.FindJob(&first_), nullptr);
}

TEST_F(JobDownloaderTest, AnErrorThatRemovesTheJobKeepsItsState) {
    downloader_.Begin(&first_);
    // The error is queued on the job, which is unlisted but left Running.
    downloader_.NotifyErrorAndRemove(&first_, HIVEMESH_JOBERR_ENGINE_FAILED, nullptr);

    EXPECT_EQ(downloader_.FindJob(&first_), nullptr);
    EXPECT_EQ(first_.GetState(), JobState::Running);
    EXPECT_EQ(takeErrors(first_), (std::vector<std::uint32_t>{HIVEMESH_JOBERR_ENGINE_FAILED}));
    // The job is no longer listed, so Begin succeeds rather than answering
    // HIVEMESH_ERR_ALREADY_RUNNING.
    EXPECT_EQ(downloader_.Begin(&first_), HIVEMESH_OK); // the manager may begin it again elsewhere or here
}

TEST_F(JobDownloaderTest, BeginAllJobsHandsEveryListedJobToTheSubclassInOrder) {
    downloader_.Begin(&second_);
    downloader_.Begin(&first_);
    // BeginAllJobs hands listed jobs to the subclass in the order they were begun, after the two
    // individual Begins.
    downloader_.BeginAllJobs();
    EXPECT_EQ(downloader_.begun(), (std::vector<CJob*>{&second_, &first_, &second_, &first_}));
}

} // namespace
} // namespace test_support
