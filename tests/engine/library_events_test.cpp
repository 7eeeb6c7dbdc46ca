#include "hivemesh/engine/job.h"
#include "tests/engine/library_fixture.h"

#include <algorithm>
#include <cstring>

namespace library_test {
namespace {

using EventsTest = StartedLibraryTest;

std::vector<std::uint32_t> Without(std::vector<std::uint32_t> codes, std::uint32_t dropped) {
    codes.erase(std::remove(codes.begin(), codes.end(), dropped), codes.end());
    return codes;
}

// A job reported through the test downloader's base operations, its events recorded and its records read
// back through the library functions.
TEST_F(EventsTest, JobEventsArriveInOrderAndTheirRecordsReadBack) {
    HIVEMESH_JOB job = CreateJobWithFiles({"a.bin", "b.bin"});
    ASSERT_EQ(Hivemesh_StartJob(job, 1), HIVEMESH_OK);
    CJob* cjob = AsJob(job);

    plain_->reportStart(cjob, 2, 200);
    HIVEMESH_JOB_START start{};
    EXPECT_EQ(Hivemesh_GetJobStart(job, &start), HIVEMESH_OK);
    EXPECT_EQ(start.totalFiles, 2u);
    EXPECT_EQ(start.cbTotal, 200u);

    // Bytes done: the library thread's one-second tick reports progress, again and again.
    plain_->reportProgress(cjob, 200, 50, 2, 0);
    ASSERT_TRUE(
        target_.waitForEvent(HIVEMESH_EVENT_JOB_PROGRESS, test_support::RecordingTarget::kDefaultWait, 2));
    HIVEMESH_JOB_PROGRESS progress{};
    EXPECT_EQ(Hivemesh_GetJobProgress(job, &progress), HIVEMESH_OK);
    EXPECT_EQ(progress.cbDone, 50u);
    std::uint64_t remaining = 0;
    EXPECT_EQ(Hivemesh_GetJobRemainingBytes(job, &remaining), HIVEMESH_OK);
    EXPECT_EQ(remaining, 150u);
    // Figures that show nothing left while a file is still missing are not taken for 0 bytes: the answer
    // is the size check's (none was made here).
    plain_->reportProgress(cjob, 200, 200, 2, 0);
    remaining = 7;
    EXPECT_EQ(Hivemesh_GetJobRemainingBytes(job, &remaining), HIVEMESH_ERR_FAILED);
    EXPECT_EQ(remaining, 7u);

    plain_->reportFileDone(cjob, 0);
    plain_->reportFileDone(cjob, 0); // once per file
    plain_->reportFileDone(cjob, 1);
    EXPECT_EQ(Hivemesh_GetJobRemainingBytes(job, &remaining), HIVEMESH_OK);
    EXPECT_EQ(remaining, 0u);
    HIVEMESH_FILE_DONE fileDone{};
    EXPECT_EQ(Hivemesh_GetFileDone(job, &fileDone), HIVEMESH_OK);
    EXPECT_EQ(fileDone.doneFiles, 1u);
    EXPECT_EQ(fileDone.totalFiles, 2u);
    EXPECT_STREQ(fileDone.szText, ("http://127.0.0.1/files/a.bin," + folder_ + "a.bin").c_str());
    EXPECT_EQ(Hivemesh_GetFileDone(job, &fileDone), HIVEMESH_OK);
    EXPECT_EQ(fileDone.doneFiles, 2u);
    EXPECT_STREQ(fileDone.szText, ("http://127.0.0.1/files/b.bin," + folder_ + "b.bin").c_str());

    const std::string failedUrl = "http://127.0.0.1/files/b.bin";
    plain_->reportError(cjob, HIVEMESH_JOBERR_DOWNLOAD_FAILED, failedUrl.c_str());
    std::uint32_t length = 0;
    EXPECT_EQ(Hivemesh_GetJobErrorLength(job, &length), HIVEMESH_OK);
    EXPECT_EQ(length, failedUrl.size() + 1);
    std::vector<char> text(length);
    HIVEMESH_JOB_ERROR error{0, text.data()};
    EXPECT_EQ(Hivemesh_GetJobError(job, &error), HIVEMESH_OK);
    EXPECT_EQ(error.code, HIVEMESH_JOBERR_DOWNLOAD_FAILED);
    EXPECT_EQ(std::string(text.data()), failedUrl);
    HIVEMESH_JOB_ERROR none{0, nullptr};
    EXPECT_EQ(Hivemesh_GetJobError(job, &none), HIVEMESH_OK);
    EXPECT_EQ(none.code, HIVEMESH_JOBERR_NONE);

    plain_->reportProgress(cjob, 200, 200, 2, 2);
    plain_->reportComplete(cjob, 2);
    HIVEMESH_JOB_COMPLETE complete{};
    EXPECT_EQ(Hivemesh_GetJobComplete(job, &complete), HIVEMESH_OK);
    EXPECT_EQ(complete.totalFiles, 2u);
    EXPECT_EQ(complete.doneFiles, 2u);
    EXPECT_EQ(complete.failed, 0u);

    const std::vector<std::uint32_t> codes = target_.eventCodes();
    EXPECT_EQ(Without(codes, HIVEMESH_EVENT_JOB_PROGRESS),
              (std::vector<std::uint32_t>{HIVEMESH_EVENT_ENGINE_FAILED, HIVEMESH_EVENT_JOB_START,
                                          HIVEMESH_EVENT_FILE_DONE, HIVEMESH_EVENT_FILE_DONE,
                                          HIVEMESH_EVENT_JOB_ERROR, HIVEMESH_EVENT_JOB_COMPLETE}));
    ASSERT_GE(codes.size(), 2u);
    EXPECT_EQ(codes[codes.size() - 2], HIVEMESH_EVENT_JOB_PROGRESS); // completion reports progress first
    EXPECT_EQ(codes[2], HIVEMESH_EVENT_JOB_PROGRESS);                // progress only once bytes are done
    for (const test_support::RecordedPost& post : target_.posts()) {
        if (post.wParam != HIVEMESH_EVENT_ENGINE_FAILED) {
            EXPECT_EQ(post.lParam, reinterpret_cast<std::intptr_t>(job)) << "event " << post.wParam;
        }
    }
}

// The caller sizes the text buffer from Hivemesh_GetJobErrorLength and from nothing else, so no read may
// write more than the length it last reported.
TEST_F(EventsTest, JobErrorTextNeverPassesTheReportedLength) {
    HIVEMESH_JOB job = CreateJobWithFiles({"a.bin"});
    ASSERT_EQ(Hivemesh_StartJob(job, 1), HIVEMESH_OK);
    plain_->reportError(AsJob(job), HIVEMESH_JOBERR_DOWNLOAD_FAILED, "short");
    plain_->reportError(AsJob(job), HIVEMESH_JOBERR_DOWNLOAD_FAILED, "a text far longer than the first one");

    std::uint32_t length = 0;
    ASSERT_EQ(Hivemesh_GetJobErrorLength(job, &length), HIVEMESH_OK);
    ASSERT_EQ(length, 6u);
    char buffer[64];
    std::memset(buffer, 'X', sizeof(buffer));
    HIVEMESH_JOB_ERROR error{0, buffer};
    ASSERT_EQ(Hivemesh_GetJobError(job, &error), HIVEMESH_OK);
    EXPECT_STREQ(buffer, "short");
    EXPECT_EQ(buffer[6], 'X');

    // The next entry is read without asking its length again: the buffer holds only what was reported.
    std::memset(buffer, 'X', sizeof(buffer));
    ASSERT_EQ(Hivemesh_GetJobError(job, &error), HIVEMESH_OK);
    EXPECT_EQ(error.code, HIVEMESH_JOBERR_DOWNLOAD_FAILED);
    EXPECT_TRUE(std::all_of(buffer + 6, buffer + sizeof(buffer), [](char c) { return c == 'X'; }));
}

TEST_F(EventsTest, RemainingBytesBeforeAnyProgressComeFromTheSizeCheck) {
    HIVEMESH_JOB job = CreateJobWithFiles({"a.bin"});
    std::uint64_t remaining = 7;
    // No size check was made: its answer is a failure, for a listed job and for none alike.
    EXPECT_EQ(Hivemesh_GetJobRemainingBytes(job, &remaining), HIVEMESH_ERR_FAILED);
    EXPECT_EQ(Hivemesh_GetJobRemainingBytes(nullptr, &remaining), HIVEMESH_ERR_FAILED);
    EXPECT_EQ(remaining, 7u);
}

} // namespace
} // namespace library_test
