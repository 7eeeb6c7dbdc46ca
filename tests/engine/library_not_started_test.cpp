/*
 * Checks that the library's entry points refuse work outside a started library: before any start,
 * after Finalize, and after a start that gave up waiting for its thread. CallsThatNeedTheLibrary
 * wraps each entry point in a named lambda that takes a job handle, and ExpectEveryCallFails runs
 * them all and expects HIVEMESH_ERR_FAILED from each. The disk-space check is the one call shown
 * to work without a start. The last test uses testing hooks to hold the library thread and shorten
 * the start and stop waits, then checks the log lines of the forced stop.
 */
#include "hivemesh/engine/download_lib_thread.h"
#include "hivemesh/engine/library_start.h"
#include "tests/engine/library_fixture.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace library_test {
namespace {

using namespace std::chrono_literals;

// The name is streamed with a failed expectation to say which call did not fail; calls that need
// no job ignore the handle they get.
struct LibraryCall {
    const char* name;
    std::function<std::uint32_t(HIVEMESH_JOB)> call;
};

// Every function that needs a started library, called with a job handle that is not null.
std::vector<LibraryCall> CallsThatNeedTheLibrary() {
    return {
        {"CreateJob",
         [](HIVEMESH_JOB) {
             // CreateJob writes into a null handle of its own, so the handle passed in is unused
             // here.
             HIVEMESH_JOB job = nullptr;
             return Hivemesh_CreateJob(&job, "fal", "name");
         }},
        {"SetJobAnnounce", [](HIVEMESH_JOB job) { return Hivemesh_SetJobAnnounce(job); }},
        {"AddJobFile",
         [](HIVEMESH_JOB job) {
             // The folder is built under the current test home; with no started library the call
             // is expected to fail whatever the folder holds.
             const std::string folder = (test_support::currentHome().root() / "dl").string();
             return Hivemesh_AddJobFile(job, "http://127.0.0.1/a.bin", folder.c_str(), nullptr, 10, 1);
         }},
        {"StartJob", [](HIVEMESH_JOB job) { return Hivemesh_StartJob(job, 1); }},
        {"StopJob", [](HIVEMESH_JOB job) { return Hivemesh_StopJob(job); }},
        {"DeleteJob", [](HIVEMESH_JOB job) { return Hivemesh_DeleteJob(job); }},
        {"SetJobResume", [](HIVEMESH_JOB job) { return Hivemesh_SetJobResume(job, 1, 1); }},
        {"SetGameCode", [](HIVEMESH_JOB) { return Hivemesh_SetGameCode("falmire"); }},
        {"GetJobStart",
         [](HIVEMESH_JOB job) {
             HIVEMESH_JOB_START out{};
             return Hivemesh_GetJobStart(job, &out);
         }},
        {"GetJobProgress",
         [](HIVEMESH_JOB job) {
             HIVEMESH_JOB_PROGRESS out{};
             return Hivemesh_GetJobProgress(job, &out);
         }},
        {"GetFileDone",
         [](HIVEMESH_JOB job) {
             HIVEMESH_FILE_DONE out{};
             return Hivemesh_GetFileDone(job, &out);
         }},
        {"GetJobComplete",
         [](HIVEMESH_JOB job) {
             HIVEMESH_JOB_COMPLETE out{};
             return Hivemesh_GetJobComplete(job, &out);
         }},
        {"GetJobErrorLength",
         [](HIVEMESH_JOB job) {
             std::uint32_t out = 0;
             return Hivemesh_GetJobErrorLength(job, &out);
         }},
        {"GetJobError",
         [](HIVEMESH_JOB job) {
             HIVEMESH_JOB_ERROR out{0, nullptr};
             return Hivemesh_GetJobError(job, &out);
         }},
        {"GetJobRemainingBytes",
         [](HIVEMESH_JOB job) {
             std::uint64_t out = 0;
             return Hivemesh_GetJobRemainingBytes(job, &out);
         }},
        {"StartDataDownload",
         [](HIVEMESH_JOB) { return Hivemesh_StartDataDownload("http://127.0.0.1/list"); }},
        {"StopDataDownload", [](HIVEMESH_JOB) { return Hivemesh_StopDataDownload(); }},
        {"GetDataDownloadSize",
         [](HIVEMESH_JOB) {
             std::uint64_t out = 0;
             return Hivemesh_GetDataDownloadSize(&out);
         }},
        {"GetDataDownload",
         [](HIVEMESH_JOB) {
             // A four-byte buffer gives the call a destination of known size; the expected result
             // is failure either way.
             char buffer[4];
             HIVEMESH_DATA_BUFFER out{buffer, sizeof(buffer)};
             return Hivemesh_GetDataDownload(&out);
         }},
        {"AddContentLengthUrl",
         [](HIVEMESH_JOB) { return Hivemesh_AddContentLengthUrl("http://127.0.0.1/a.bin"); }},
        {"StartContentLengthCheck", [](HIVEMESH_JOB) { return Hivemesh_StartContentLengthCheck(); }},
        {"GetTotalContentLength",
         [](HIVEMESH_JOB) {
             std::uint64_t out = 0;
             return Hivemesh_GetTotalContentLength(&out);
         }},
    };
}

// The list is rebuilt on every call, and every entry is run even after one fails, so one run
// reports each call that did not return HIVEMESH_ERR_FAILED.
void ExpectEveryCallFails(HIVEMESH_JOB job) {
    for (const LibraryCall& entry : CallsThatNeedTheLibrary()) {
        EXPECT_EQ(entry.call(job), HIVEMESH_ERR_FAILED) << entry.name;
    }
}

TEST(LibraryNotStartedTest, EveryFunctionFailsBeforeAStartAndAfterFinalize) {
    // The address of a local int is a non-null handle that no CreateJob returned; every call must
    // refuse it without a start.
    int notAJob = 0;
    ExpectEveryCallFails(&notAJob);
    // Before any start there is no user data, so GetUserData gives null.
    EXPECT_EQ(Hivemesh_GetUserData(), nullptr);

    test_support::HermeticLibrary hosts;
    test_support::RecordingTarget target;
    int userData = 0;
    // The start must succeed and a real job must exist, so that after Finalize the calls get a
    // handle that was once valid.
    ASSERT_EQ(Hivemesh_InitializeEX(target.handle(), nullptr, &userData), HIVEMESH_OK);
    HIVEMESH_JOB job = nullptr;
    ASSERT_EQ(Hivemesh_CreateJob(&job, "fal", "Falmire"), HIVEMESH_OK);
    EXPECT_EQ(Hivemesh_GetUserData(), &userData);
    ASSERT_EQ(Hivemesh_Finalize(), HIVEMESH_OK);

    // After Finalize the once-valid job handle is refused by every call, and the user data is
    // cleared back to null.
    ExpectEveryCallFails(job);
    EXPECT_EQ(Hivemesh_GetUserData(), nullptr);
}

// CheckDiskSpace needs no start: sizes 0 and -5 pass, a folder not created yet passes for one
// byte, and INT64_MAX bytes fails.
TEST(LibraryNotStartedTest, DiskSpaceCheckNeedsNoStart) {
    const std::string home = test_support::currentHome().root().string();
    const std::string notYetMade = home + "/Download/game/";
    EXPECT_EQ(Hivemesh_CheckDiskSpace(home.c_str(), 0), HIVEMESH_OK);
    EXPECT_EQ(Hivemesh_CheckDiskSpace(home.c_str(), -5), HIVEMESH_OK);
    EXPECT_EQ(Hivemesh_CheckDiskSpace(notYetMade.c_str(), 1), HIVEMESH_OK);
    EXPECT_EQ(Hivemesh_CheckDiskSpace(notYetMade.c_str(), INT64_MAX), HIVEMESH_ERR_FAILED);
}

// The library thread makes its job manager only after the start has given up waiting for it. That late
// manager was never initialised: nothing may reach it, and a stop that has to wait for the thread reports
// it and still ends it in order.
TEST(LibraryNotStartedTest, ManagerMadeAfterAStartTimedOutIsNeverUsed) {
    // The start hook blocks on this future until the releaser sets the promise; a shared_future
    // lets the hook capture it by copy.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    CDownloadLibThread::SetStartHookForTesting([released] { released.wait(); });
    // Start and stop waits of 50ms make InitializeEX give up and Finalize reach its forced stop
    // quickly, while the hook still holds the thread.
    SetLibraryStartWaitForTesting(50ms);
    CDownloadLibThread::SetStopWaitForTesting(50ms);

    test_support::HermeticLibrary hosts;
    test_support::RecordingTarget target;
    int userData = 0;
    // The start fails because the held thread outlasts the 50ms wait, yet the user data is already
    // recorded.
    EXPECT_EQ(Hivemesh_InitializeEX(target.handle(), nullptr, &userData), HIVEMESH_ERR_FAILED);
    EXPECT_EQ(Hivemesh_GetUserData(), &userData);

    int notAJob = 0;
    ExpectEveryCallFails(&notAJob);
    // A second start answers ALREADY_INITIALIZED although the first failed, and the job calls keep
    // failing before and after it.
    EXPECT_EQ(Hivemesh_InitializeEX(target.handle(), nullptr, nullptr), HIVEMESH_ERR_ALREADY_INITIALIZED);
    ExpectEveryCallFails(&notAJob);

    // The library thread is held until the stop has reported that it does not end.
    std::thread releaser([&release] {
        // The log is polled every 10ms for the forced-termination line for up to 10s; the promise
        // is set either way, so the held thread and the join cannot hang.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::vector<std::string> lines = LogLines();
            if (std::find(lines.begin(), lines.end(),
                          "[SDK]CDownloadLibThread::~CDownloadLibThread() - Force TerminateThread") !=
                lines.end()) {
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        release.set_value();
    });
    // Finalize runs while the thread is still held; only after it logs the forced termination does
    // the releaser let the thread leave its loop.
    EXPECT_EQ(Hivemesh_Finalize(), HIVEMESH_OK);
    releaser.join();

    // No event reached the window: the late manager was never initialised, so nothing reported
    // through it.
    EXPECT_TRUE(target.eventCodes().empty());
    // The stop reports the forced termination before the thread leaves its message loop and the
    // manager is destroyed, and InitializeEX writes no End line of its own.
    const std::vector<std::string> expected = {
        "==========",
        "[SDK]Hivemesh_InitializeEX() - Begin: Ver=3.6.0.3",
        "[SDK]Hivemesh_Finalize() - Begin",
        "[SDK]CDownloadLibThread::~CDownloadLibThread() - Force TerminateThread",
        "[SDK]CDownloadLibThread::_ThreadProc() - Exit GetMessage Loop",
        "[SDK]CDownloadLibThread::~CDownloadLibThread() - Destroy JobManager",
        "[SDK]Hivemesh_Finalize() - End",
    };
    EXPECT_EQ(LogLines(), expected);
    // After Finalize every call still fails.
    ExpectEveryCallFails(&notAJob);
}

} // namespace
} // namespace library_test
