/*
 * Tests how CJob turns downloader reports into events and queued records. Each report posts its
 * event code, with the job as lParam, to the notify target and then calls the registered callback.
 * The matching record is read back by a Pop or Take call. The fixture builds one job and aims it
 * at a recording target and at a callback that notes how many posts the target had already seen,
 * so tests can check the order of post and callback. Cases cover when start and progress are
 * raised, progress that never goes back, once-only file-done records, completion order and the
 * error queue.
 */
#include "hivemesh/engine/job.h"
#include "tests/support/recording_target.h"
#include "tests/support/temp_home.h"

#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Events = std::vector<std::uint32_t>;

// A job whose events go to a recording target and to the event callback. Posts to a foreign target are
// delivered on the posting thread, so every event of a report is recorded when the report returns.
class JobReportsTest : public testing::Test {
protected:
    struct CallbackCall {
        std::uint32_t event;
        void* handle;
        std::size_t postsBefore; // posts the target had seen when the callback ran
    };

    JobReportsTest() {
        folder_ = (test_support::currentHome().root() / "dl").string() + "/";
        job_.SetName("Game");
        job_.SetNotifyTarget(target_.handle(), &JobReportsTest::RecordCallback, this);
    }

    // The post count is read before callbackMutex_ is taken, so postsBefore counts the post the
    // job made just before calling back. The mutex guards callbacks_, which the concurrent test
    // reaches from eight threads at once.
    static void RecordCallback(std::uint32_t event, void* handle, void* userData) {
        auto* self = static_cast<JobReportsTest*>(userData);
        const std::size_t postsBefore = self->target_.posts().size();
        std::lock_guard guard(self->callbackMutex_);
        self->callbacks_.push_back(CallbackCall{event, handle, postsBefore});
    }

    // Adds a file and answers the path under which the downloaders report it.
    std::string addFile(const std::string& name) {
        // Each file is 10 bytes, so two files make the 20-byte cbTotal that setProgress reports.
        // The returned path is the folder plus the URL's last part, as the downloaders give it.
        EXPECT_EQ(job_.AddFile(("http://host/" + name).c_str(), folder_.c_str(), "", 10, 1), HIVEMESH_OK);
        return folder_ + name;
    }

    void setProgress(std::uint64_t cbDone, std::uint32_t totalFiles = 2) {
        HIVEMESH_JOB_PROGRESS progress{};
        progress.cbTotal = 20;
        progress.cbDone = cbDone;
        progress.totalFiles = totalFiles;
        job_.SetProgress(&progress);
    }

    HIVEMESH_FILE_DONE popFileDone() {
        HIVEMESH_FILE_DONE record{};
        job_.PopFileDone(&record);
        return record;
    }

    test_support::RecordingTarget target_;
    CJob job_{5};
    std::string folder_;
    std::mutex callbackMutex_;
    std::vector<CallbackCall> callbacks_;
};

TEST_F(JobReportsTest, EventIsPostedWithTheJobAndThenGivenToTheCallback) {
    job_.AddError(HIVEMESH_JOBERR_DISK_FULL, nullptr);
    job_.OnResumeQuery();

    // The expected lParam is the job pointer as a HIVEMESH_JOB, widened to an integer.
    const auto handle = reinterpret_cast<std::intptr_t>(static_cast<HIVEMESH_JOB>(&job_));
    EXPECT_EQ(target_.posts(), (std::vector<test_support::RecordedPost>{
                                   {WM_HIVEMESH_EVENT, HIVEMESH_EVENT_JOB_ERROR, handle},
                                   {WM_HIVEMESH_EVENT, HIVEMESH_EVENT_RESUME_QUERY, handle}}));
    ASSERT_EQ(callbacks_.size(), 2u);
    EXPECT_EQ(callbacks_[0].event, HIVEMESH_EVENT_JOB_ERROR);
    EXPECT_EQ(callbacks_[0].handle, static_cast<HIVEMESH_JOB>(&job_));
    EXPECT_EQ(callbacks_[0].postsBefore, 1u); // the post came first
    EXPECT_EQ(callbacks_[1].event, HIVEMESH_EVENT_RESUME_QUERY);
    EXPECT_EQ(callbacks_[1].postsBefore, 2u);
}

TEST_F(JobReportsTest, WindowAndCallbackAreEachOptional) {
    // A target handle of 0 means nothing is posted, but the callback still runs.
    job_.SetNotifyTarget(0, &JobReportsTest::RecordCallback, this);
    job_.OnResumeQuery();
    EXPECT_TRUE(target_.posts().empty());
    EXPECT_EQ(callbacks_.size(), 1u);

    // With a null callback the event is posted only, and callbacks_ stays at the one call made
    // above.
    job_.SetNotifyTarget(target_.handle(), nullptr, nullptr);
    job_.OnResumeQuery();
    EXPECT_EQ(target_.eventCodes(), Events{HIVEMESH_EVENT_RESUME_QUERY});
    EXPECT_EQ(callbacks_.size(), 1u);
}

TEST_F(JobReportsTest, StartAndTickDependOnStateAndBytesDone) {
    struct Case {
        JobState state;
        std::uint64_t cbDone;
        bool startRaised; // OnStart raises 513 only while running with no byte done
        bool tickRaised;  // OnTick raises 514 only while running with bytes done
    };
    // Only Running picks an event. With cbDone 0 only OnStart raises one, and with cbDone 1 only
    // OnTick does. Idle and Done raise nothing either way.
    for (const Case& c : {Case{JobState::Idle, 0, false, false}, Case{JobState::Idle, 1, false, false},
                          Case{JobState::Running, 0, true, false}, Case{JobState::Running, 1, false, true},
                          Case{JobState::Done, 0, false, false}, Case{JobState::Done, 1, false, false}}) {
        SCOPED_TRACE(testing::Message() << "state " << static_cast<int>(c.state) << ", cbDone " << c.cbDone);
        test_support::RecordingTarget target;
        CJob job(1);
        job.SetNotifyTarget(target.handle(), nullptr, nullptr);
        job.SetState(c.state);
        HIVEMESH_JOB_PROGRESS progress{};
        progress.cbDone = c.cbDone;
        job.SetProgress(&progress);

        job.OnStart(3, 300);
        job.OnTick();

        Events expected;
        if (c.startRaised) {
            expected.push_back(HIVEMESH_EVENT_JOB_START);
        }
        if (c.tickRaised) {
            expected.push_back(HIVEMESH_EVENT_JOB_PROGRESS);
        }
        EXPECT_EQ(target.eventCodes(), expected);

        // The 77s stay when TakeStart has no start record to give, so they show whether OnStart
        // stored its 3 files and 300 bytes.
        HIVEMESH_JOB_START start{77, 77};
        job.TakeStart(&start);
        EXPECT_EQ(start.totalFiles, c.startRaised ? 3u : 77u);
        EXPECT_EQ(start.cbTotal, c.startRaised ? 300u : 77u);
    }
}

// A job that changes road, or whose engine starts again, may go on from fewer bytes than it showed: what it
// shows never goes back. Bytes done count against the same total only; the percent always.
TEST_F(JobReportsTest, WhatTheJobShowsNeverGoesBack) {
    // Each row is set and then read back. In row 2, done 20 is below the 60 shown under the same
    // total of 100, so 60 stays. In row 4, the total changes to 120, so done 50 is shown as is,
    // but percent 41 is still held at the earlier 70.
    const struct {
        std::uint64_t total, done;
        std::uint32_t percent;
        std::uint64_t shownDone;
        std::uint32_t shownPercent;
    } records[] = {
        {100, 60, 60, 60, 60}, // as reported
        {100, 20, 20, 60, 60}, // the next road starts lower
        {100, 70, 70, 70, 70}, // and goes past what was shown
        {120, 50, 41, 50, 70}, // a size learned on the way: another total
    };
    for (const auto& record : records) {
        HIVEMESH_JOB_PROGRESS progress{};
        progress.cbTotal = record.total;
        progress.cbDone = record.done;
        progress.percent = record.percent;
        job_.SetProgress(&progress);
        HIVEMESH_JOB_PROGRESS shown{};
        job_.GetProgress(&shown);
        EXPECT_EQ(shown.cbDone, record.shownDone) << record.done;
        EXPECT_EQ(shown.percent, record.shownPercent) << record.done;
    }
}

TEST_F(JobReportsTest, EachFileIsReportedOnceInOrderOfCompletion) {
    const std::string first = addFile("a.bin");
    const std::string second = addFile("b.bin");
    job_.SetState(JobState::Running);
    setProgress(5, 2);

    // The second report of the same path, a path the job doesn't list, and a null path add
    // nothing. That leaves two events, one per listed file.
    job_.OnFileDone(second.c_str(), nullptr, "http://m1/b.bin|http://m2/b.bin");
    job_.OnFileDone(second.c_str(), nullptr, "http://m1/b.bin"); // reported twice
    job_.OnFileDone((folder_ + "unknown.bin").c_str(), nullptr, "http://x/unknown.bin");
    job_.OnFileDone(nullptr, nullptr, "http://x/none");
    // The downloader's path may differ in letter case; the shown path replaces it in the text.
    std::string upperFirst = first;
    // Swaps the last five characters, "a.bin", for "A.BIN", so the path differs only in letter
    // case.
    upperFirst.replace(upperFirst.size() - 5, 5, "A.BIN");
    job_.OnFileDone(upperFirst.c_str(), "/shown/a.bin", "http://h/a.bin");

    EXPECT_EQ(target_.eventCodes(), (Events{HIVEMESH_EVENT_FILE_DONE, HIVEMESH_EVENT_FILE_DONE}));
    const HIVEMESH_FILE_DONE one = popFileDone();
    EXPECT_EQ(one.totalFiles, 2u);
    EXPECT_EQ(one.doneFiles, 1u);
    // The text is the URL list as given, a comma, then the path. doneFiles counts files in the
    // order they finished, not the order they were added.
    EXPECT_STREQ(one.szText, ("http://m1/b.bin|http://m2/b.bin," + second).c_str());
    const HIVEMESH_FILE_DONE two = popFileDone();
    EXPECT_EQ(two.doneFiles, 2u);
    EXPECT_STREQ(two.szText, "http://h/a.bin,/shown/a.bin");
    // Both entries are marked done, including the one reported in other letter case.
    EXPECT_EQ(job_.GetFiles()[0]->doneState, kJobFileDoneState);
    EXPECT_EQ(job_.GetFiles()[1]->doneState, kJobFileDoneState);
}

TEST_F(JobReportsTest, OverlongFileDoneTextKeepsTheLocalPathWhole) {
    const std::string path = addFile("a.bin");
    // 2000 characters overflow szText. The text is cut to the buffer's full length less the
    // terminator, and the cut falls in the URLs, so the path still ends it whole.
    const std::string urls(2000, 'u');
    job_.OnFileDone(path.c_str(), "", urls.c_str());

    const HIVEMESH_FILE_DONE record = popFileDone();
    const std::string text = record.szText;
    EXPECT_EQ(text.size(), sizeof(record.szText) - 1);
    EXPECT_TRUE(text.ends_with("u," + path)) << text;
}

TEST_F(JobReportsTest, ConcurrentReportsOfTheSameFilesCountEachFileOnce) {
    std::vector<std::string> paths;
    for (int i = 0; i < 20; ++i) {
        paths.push_back(addFile("f" + std::to_string(i) + ".bin"));
    }
    std::vector<std::thread> reporters;
    // Eight threads each report all 20 files and an error for each.
    for (int t = 0; t < 8; ++t) {
        reporters.emplace_back([&] {
            for (const std::string& path : paths) {
                job_.OnFileDone(path.c_str(), nullptr, "http://host/f");
                job_.AddError(HIVEMESH_JOBERR_DOWNLOAD_FAILED, "http://host/f");
            }
        });
    }
    for (std::thread& reporter : reporters) {
        reporter.join();
    }

    // File-done is raised once per file however many threads report it, giving 20. Every AddError
    // raises its own event, giving 8 × 20 = 160. Together that is the 180 codes checked below.
    ASSERT_TRUE(
        target_.waitForEvent(HIVEMESH_EVENT_FILE_DONE, test_support::RecordingTarget::kDefaultWait, 20));
    ASSERT_TRUE(
        target_.waitForEvent(HIVEMESH_EVENT_JOB_ERROR, test_support::RecordingTarget::kDefaultWait, 160));
    EXPECT_EQ(target_.eventCodes().size(), 180u);
    for (std::uint32_t expected = 1; expected <= 20; ++expected) {
        // Records pop in the order 1 to 20, and a pop past the last leaves doneFiles at 0.
        EXPECT_EQ(popFileDone().doneFiles, expected);
    }
    HIVEMESH_FILE_DONE none{};
    job_.PopFileDone(&none);
    EXPECT_EQ(none.doneFiles, 0u);
}

TEST_F(JobReportsTest, CompletionTicksFirstThenEndsTheJob) {
    addFile("a.bin");
    addFile("b.bin");
    addFile("c.bin");
    job_.SetState(JobState::Running);
    setProgress(10);

    // With 10 bytes done, completion raises a progress event first and then the completion, and
    // the job becomes Done.
    job_.OnComplete(2, 0);

    EXPECT_EQ(target_.eventCodes(), (Events{HIVEMESH_EVENT_JOB_PROGRESS, HIVEMESH_EVENT_JOB_COMPLETE}));
    EXPECT_EQ(job_.GetState(), JobState::Done);
    HIVEMESH_JOB_COMPLETE complete{};
    job_.TakeComplete(&complete);
    EXPECT_EQ(complete.totalFiles, 3u); // the job's entries, not the downloader's count
    EXPECT_EQ(complete.doneFiles, 2u);
    EXPECT_EQ(complete.failed, 0u);

    // Finished: no more progress, no more files.
    job_.OnTick();
    // Once Done, OnTick raises nothing and AddFile fails, so the event count stays at two.
    EXPECT_EQ(job_.AddFile("http://h/d.bin", folder_.c_str(), "", 1, 1), HIVEMESH_ERR_FAILED);
    EXPECT_EQ(target_.eventCodes().size(), 2u);
}

TEST_F(JobReportsTest, CompletionWithoutBytesDoneRaisesOnlyTheCompletion) {
    job_.SetState(JobState::Running);
    // No bytes were ever done, so no progress event comes before the completion.
    job_.OnComplete(0, 0);
    EXPECT_EQ(target_.eventCodes(), Events{HIVEMESH_EVENT_JOB_COMPLETE});
}

// Errors are posted whether the job is Idle, Running or Done, and queued in that order.
TEST_F(JobReportsTest, ErrorsAreQueuedAndRaisedInEveryState) {
    job_.AddError(HIVEMESH_JOBERR_NETWORK_DOWN, nullptr);
    job_.SetState(JobState::Running);
    job_.AddError(HIVEMESH_JOBERR_DOWNLOAD_FAILED, "http://host/a.bin");
    job_.SetState(JobState::Done);
    job_.AddError(HIVEMESH_JOBERR_NETWORK_RESTORED, "");

    EXPECT_EQ(target_.eventCodes(),
              (Events{HIVEMESH_EVENT_JOB_ERROR, HIVEMESH_EVENT_JOB_ERROR, HIVEMESH_EVENT_JOB_ERROR}));
    char text[64] = {};
    for (std::uint32_t code :
         {HIVEMESH_JOBERR_NETWORK_DOWN, HIVEMESH_JOBERR_DOWNLOAD_FAILED, HIVEMESH_JOBERR_NETWORK_RESTORED}) {
        // The '#' fill shows whether PopError wrote to the buffer at all.
        std::memset(text, '#', sizeof(text));
        const std::uint32_t length = job_.GetErrorLength();
        HIVEMESH_JOB_ERROR error{0, text};
        job_.PopError(&error);
        EXPECT_EQ(error.code, code);
        if (code == HIVEMESH_JOBERR_DOWNLOAD_FAILED) {
            EXPECT_EQ(length, 18u);
            EXPECT_STREQ(text, "http://host/a.bin");
        } else {
            EXPECT_EQ(length, 0u); // no text, or an empty one, is stored as none
            EXPECT_EQ(text[0], '#');
        }
    }
}

} // namespace
