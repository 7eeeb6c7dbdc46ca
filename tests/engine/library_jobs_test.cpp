/*
 * Tests the library's job functions on a started library whose plain-HTTP downloader is a test
 * downloader. It covers creating jobs, adding files and making their folders, and starting,
 * stopping, resuming and deleting jobs, with the return code each step gives. The downloader's
 * lists of begun and stopped jobs show where each call went. Where a folder can't be made, the
 * posted events and log lines are checked too.
 */
#include "hivemesh/engine/job.h"
#include "hivemesh/engine/library_start.h"
#include "tests/engine/library_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace library_test {
namespace {

using JobsTest = StartedLibraryTest;

TEST_F(JobsTest, JobRunsThroughCreateAddStartStopDelete) {
    HIVEMESH_JOB job = CreateJob();
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(Hivemesh_SetJobAnnounce(job), HIVEMESH_OK);
    EXPECT_TRUE(AsJob(job)->IsAnnounced());

    // Files: the folder is made on disk; the same file in other letter case is refused.
    const std::string folder = folder_ + "sub/dir";
    // Spaces around the URL and a size of -1 are both accepted, while 0 and -2 are refused in the
    // size test below.
    EXPECT_EQ(Hivemesh_AddJobFile(job, " http://127.0.0.1/files/a.bin ", folder.c_str(), nullptr, -1, 1),
              HIVEMESH_OK);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // The same URL in other letter case, with a trailing slash on the same folder, counts as the
    // same file and is refused.
    EXPECT_EQ(Hivemesh_AddJobFile(job, "http://127.0.0.1/files/A.BIN", (folder + "/").c_str(), nullptr, 5, 1),
              HIVEMESH_ERR_FAILED);
    EXPECT_EQ(Hivemesh_AddJobFile(job, "http://127.0.0.1/files/b.bin", folder.c_str(), "B.bin", 5, 1),
              HIVEMESH_OK);
    EXPECT_EQ(AsJob(job)->GetFileCount(), 2u);

    // Stopping a job that never started fails.
    EXPECT_EQ(Hivemesh_StopJob(job), HIVEMESH_ERR_FAILED); // never started
    EXPECT_EQ(Hivemesh_StartJob(job, 0), HIVEMESH_OK);
    EXPECT_EQ(plain_->begun(), std::vector<CJob*>{AsJob(job)});
    // The flag kept is the one passed to Hivemesh_StartJob.
    EXPECT_EQ(AsJob(job)->GetStartFlag(), 0u);
    EXPECT_EQ(Hivemesh_StartJob(job, 1), HIVEMESH_ERR_ALREADY_RUNNING);
    EXPECT_EQ(Hivemesh_AddJobFile(job, "http://127.0.0.1/files/c.bin", folder.c_str(), nullptr, 5, 1),
              HIVEMESH_ERR_FAILED); // running

    // A resume answer is accepted only while the job runs, and is refused with NOT_RUNNING once it
    // has stopped.
    EXPECT_EQ(Hivemesh_SetJobResume(job, 1, 0), HIVEMESH_OK);
    EXPECT_EQ(Hivemesh_StopJob(job), HIVEMESH_OK);
    EXPECT_EQ(plain_->stopped(), std::vector<CJob*>{AsJob(job)});
    EXPECT_EQ(Hivemesh_SetJobResume(job, 1, 0), HIVEMESH_ERR_NOT_RUNNING);
    EXPECT_EQ(Hivemesh_AddJobFile(job, "http://127.0.0.1/files/c.bin", folder.c_str(), nullptr, 5, 1),
              HIVEMESH_OK); // a stopped job takes files again

    EXPECT_EQ(Hivemesh_StartJob(job, 1), HIVEMESH_OK);
    // Deleting a running job stops it first, so the job appears a second time in the stopped list
    // and the downloader no longer finds it.
    EXPECT_EQ(Hivemesh_DeleteJob(job), HIVEMESH_OK);
    EXPECT_EQ(plain_->stopped(), (std::vector<CJob*>{AsJob(job), AsJob(job)}));
    EXPECT_EQ(plain_->FindJob(AsJob(job)), nullptr);
    // After deletion the handle is no longer listed, so every call on it fails.
    EXPECT_EQ(Hivemesh_DeleteJob(job), HIVEMESH_ERR_FAILED);
    EXPECT_EQ(Hivemesh_SetJobAnnounce(job), HIVEMESH_ERR_FAILED);
}

// A folder text with '\' separators names the same folder as with '/': it is made where the job will
// write, and no folder with a '\' in its name is left beside it.
TEST_F(JobsTest, AFolderWrittenWithBackslashesIsMadeWhereTheJobStoresIt) {
    HIVEMESH_JOB job = CreateJob();
    const std::string given = folder_ + "sub\\dir";
    ASSERT_EQ(Hivemesh_AddJobFile(job, "http://127.0.0.1/files/a.bin", given.c_str(), nullptr, 5, 1),
              HIVEMESH_OK);

    ASSERT_EQ(AsJob(job)->GetFileCount(), 1u);
    // The stored folder uses '/' separators and ends in one.
    EXPECT_EQ(AsJob(job)->GetFiles()[0]->folder, folder_ + "sub/dir/");
    EXPECT_TRUE(std::filesystem::is_directory(folder_ + "sub/dir"));
    std::vector<std::string> made;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
        made.push_back(entry.path().filename().string());
    }
    // Only "sub" is made in the test folder, with no entry named with a backslash.
    EXPECT_EQ(made, std::vector<std::string>{"sub"});
}

TEST_F(JobsTest, CreateJobKeepsAListedHandleAndCountsSequenceIds) {
    HIVEMESH_JOB first = CreateJob();
    HIVEMESH_JOB kept = first;
    // A handle that is already listed is refused as the out-parameter and left as it was.
    EXPECT_EQ(Hivemesh_CreateJob(&kept, "fal", "again"), HIVEMESH_ERR_FAILED);
    EXPECT_EQ(kept, first);

    HIVEMESH_JOB second = CreateJob();
    EXPECT_NE(second, first);
    // Sequence ids count up from 0 and are not reused: after deleting id 1, the next job gets 2.
    EXPECT_EQ(AsJob(first)->GetSequenceId(), 0u);
    EXPECT_EQ(AsJob(second)->GetSequenceId(), 1u);
    EXPECT_EQ(Hivemesh_DeleteJob(second), HIVEMESH_OK);
    EXPECT_EQ(AsJob(CreateJob())->GetSequenceId(), 2u);

    HIVEMESH_JOB named = nullptr;
    const std::string longName = "a job name that is longer than thirty-two characters";
    ASSERT_EQ(Hivemesh_CreateJob(&named, "falmire", longName.c_str()), HIVEMESH_OK);
    // The code "falmire" is cut to its first three characters and the name to 32.
    EXPECT_EQ(AsJob(named)->GetCode(), "fal");
    EXPECT_EQ(AsJob(named)->GetName(), longName.substr(0, 32));
}

TEST_F(JobsTest, AddJobFileChecksSizeFirstThenJobThenFolder) {
    HIVEMESH_JOB job = CreateJob();
    int notAJob = 0;
    const struct {
        HIVEMESH_JOB job;
        const char* url;
        const char* folder;
        std::int64_t size;
        std::uint32_t expected;
    } cases[] = {
        {job, "http://127.0.0.1/a", folder_.c_str(), 0, HIVEMESH_ERR_INVALID_SIZE},
        {job, "http://127.0.0.1/a", folder_.c_str(), -2, HIVEMESH_ERR_INVALID_SIZE},
        {&notAJob, "http://127.0.0.1/a", folder_.c_str(), 0, HIVEMESH_ERR_INVALID_SIZE},
        {&notAJob, "http://127.0.0.1/a", folder_.c_str(), 10, HIVEMESH_ERR_FAILED},
        {job, nullptr, folder_.c_str(), 10, HIVEMESH_ERR_INVALID_URL},
        {job, "http://127.0.0.1/a", folder_.c_str(), 10, HIVEMESH_OK},
    };
    // Size is checked before the job. With a non-job pointer, size 0 gives INVALID_SIZE, while
    // size 10 reaches the job check and gives FAILED. A null URL with a valid job and size gives
    // INVALID_URL.
    for (const auto& c : cases) {
        EXPECT_EQ(Hivemesh_AddJobFile(c.job, c.url, c.folder, nullptr, c.size, 1), c.expected)
            << (c.url ? c.url : "(null)") << " size " << c.size;
    }
    // The only event is the engine failure raised at start-up, since this fixture has no engine
    // downloader. None of the refused calls posts anything.
    EXPECT_TRUE(target_.eventCodes() == std::vector<std::uint32_t>{HIVEMESH_EVENT_ENGINE_FAILED});
}

TEST_F(JobsTest, FolderThatCannotBeMadeRaisesDownloadPathFailedWithTheLibraryValue) {
    HIVEMESH_JOB job = CreateJobWithFiles({"kept.bin"});
    const std::string blocker = folder_ + "file";
    std::ofstream(blocker) << "x"; // a file where a folder should go

    // A null folder is refused as an invalid path.
    EXPECT_EQ(Hivemesh_AddJobFile(job, "http://127.0.0.1/a.bin", nullptr, nullptr, 10, 1),
              HIVEMESH_ERR_INVALID_PATH);
    EXPECT_EQ(Hivemesh_AddJobFile(job, "http://127.0.0.1/a.bin", (blocker + "/sub/").c_str(), nullptr, 10, 1),
              HIVEMESH_ERR_INVALID_PATH);
    // Neither refused call adds a file, so only the file from creation remains.
    EXPECT_EQ(AsJob(job)->GetFileCount(), 1u);

    // Path-failed events carry the job manager as lParam, not the job.
    const std::intptr_t library = reinterpret_cast<std::intptr_t>(GetStartedJobManager());
    std::vector<test_support::RecordedPost> pathFailures;
    for (const test_support::RecordedPost& post : target_.posts()) {
        if (post.wParam == HIVEMESH_EVENT_DOWNLOAD_PATH_FAILED) {
            pathFailures.push_back(post);
        }
    }
    ASSERT_EQ(pathFailures.size(), 2u);
    for (const test_support::RecordedPost& post : pathFailures) {
        EXPECT_EQ(post.message, WM_HIVEMESH_EVENT);
        EXPECT_NE(post.lParam, 0);
        EXPECT_EQ(post.lParam, library);
    }
    const std::vector<std::string> lines = LogLines();
    // Each path failure writes this log line once.
    EXPECT_EQ(
        std::count(lines.begin(), lines.end(),
                   "[SDK]CJobManager::OnEngineDownloaderDIRCreateFail() - Failed to access download path."),
        2);
}

TEST_F(JobsTest, StartNeedsAListedJobWithFiles) {
    int notAJob = 0;
    // A null handle, a pointer that is not a listed job, and a listed job with no files all fail,
    // and none reaches the downloader.
    EXPECT_EQ(Hivemesh_StartJob(nullptr, 1), HIVEMESH_ERR_FAILED);
    EXPECT_EQ(Hivemesh_StartJob(&notAJob, 1), HIVEMESH_ERR_FAILED);
    EXPECT_EQ(Hivemesh_StartJob(CreateJob(), 1), HIVEMESH_ERR_FAILED);
    EXPECT_TRUE(plain_->begun().empty());
}

TEST_F(JobsTest, EngineFolderFailureRaisesEnginePathFailedAndOtherCodesNothing) {
    CJobManager* manager = GetStartedJobManager();
    // Only one of the two codes raises an event. With the start-up engine failure this makes two
    // posts, and the second must be the engine path failure, carrying the manager.
    manager->OnEngineDownloaderDIRCreateFail(3);
    manager->OnEngineDownloaderDIRCreateFail(1);
    const std::vector<test_support::RecordedPost> posts = target_.posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1], (test_support::RecordedPost{WM_HIVEMESH_EVENT, HIVEMESH_EVENT_ENGINE_PATH_FAILED,
                                                    reinterpret_cast<std::intptr_t>(manager)}));
}

} // namespace
} // namespace library_test
