/*
 * Starts and stops the library and compares its log lines, window events and callback calls with
 * fixed expectations. The tests cover two full start and stop rounds, a second start while the
 * library is started, and Finalize without a start. RecordCallback appends each callback call to
 * g_callbacks under g_callbackMutex, which the test takes again before reading them. Tests that
 * start the library clear the downloader factories first, so no engine road runs.
 */
#include "hivemesh/engine/library_start.h"
#include "tests/engine/library_fixture.h"

#include <mutex>

namespace library_test {
namespace {

// Log lines that open and close each start and stop, shared by the expected lists below.
const std::string kSeparator = "==========";
const std::string kInitBegin = "[SDK]Hivemesh_InitializeEX() - Begin: Ver=3.6.0.3";
const std::string kFinalizeBegin = "[SDK]Hivemesh_Finalize() - Begin";
const std::string kFinalizeEnd = "[SDK]Hivemesh_Finalize() - End";

struct CallbackCall {
    std::uint32_t event;
    void* handle;
    void* userData;
};

// g_callbacks collects every call to RecordCallback; the mutex guards the callback's writes and
// the test's read.
std::mutex g_callbackMutex;
std::vector<CallbackCall> g_callbacks;

void RecordCallback(std::uint32_t event, void* handle, void* userData) {
    std::lock_guard lock(g_callbackMutex);
    g_callbacks.push_back(CallbackCall{event, handle, userData});
}

TEST(LibraryStartStopTest, StartAndStopWriteTheirLogLinesAndTheLibraryStartsAgain) {
    test_support::HermeticLibrary hosts;
    CJobManager::SetDownloaderFactories(nullptr, nullptr); // no engine road
    test_support::RecordingTarget target;
    int userData = 0;
    // Two rounds show that the library starts again after Finalize; the expected log lines are the
    // same in both rounds because each start empties the log.
    for (int start = 0; start < 2; ++start) {
        ASSERT_EQ(Hivemesh_InitializeEX(target.handle(), &RecordCallback, &userData), HIVEMESH_OK);
        EXPECT_EQ(Hivemesh_GetUserData(), &userData);
        HIVEMESH_JOB job = nullptr;
        EXPECT_EQ(Hivemesh_CreateJob(&job, "fal", "Falmire"), HIVEMESH_OK);
        EXPECT_EQ(Hivemesh_Finalize(), HIVEMESH_OK);
        EXPECT_EQ(Hivemesh_GetUserData(), nullptr);

        // The log is emptied by every start.
        const std::vector<std::string> expected = {
            kSeparator,
            kInitBegin,
            "[SDK]CJobManager::Initialize() - new CEngineDownloader",
            "[SDK]CJobManager::Initialize() - new CPlatFormDownloader",
            "[SDK]CPlatFormDownloader::CPlatFormDownloader()",
            "[SDK]Hivemesh_InitializeEX() - End: Succeeded, result=512",
            kFinalizeBegin,
            "[SDK]CDownloadLibThread::_ThreadProc() - Exit GetMessage Loop",
            "[SDK]CDownloadLibThread::~CDownloadLibThread() - Destroy JobManager",
            "[SDK]CPlatFormDownloader::~CPlatFormDownloader()",
            kFinalizeEnd,
        };
        EXPECT_EQ(LogLines(), expected) << "start " << start;
    }

    // Without an engine each start reports the engine failure, to the window and then to the callback.
    EXPECT_EQ(target.eventCodes(),
              (std::vector<std::uint32_t>{HIVEMESH_EVENT_ENGINE_FAILED, HIVEMESH_EVENT_ENGINE_FAILED}));
    // The lock is held through the checks so a late callback cannot change the vector while it is
    // read.
    std::lock_guard lock(g_callbackMutex);
    ASSERT_EQ(g_callbacks.size(), 2u);
    for (const CallbackCall& call : g_callbacks) {
        EXPECT_EQ(call.event, HIVEMESH_EVENT_ENGINE_FAILED);
        // The engine failure concerns no job, so the handle is null, and the user data is the
        // pointer given to InitializeEX.
        EXPECT_EQ(call.handle, nullptr);
        EXPECT_EQ(call.userData, &userData);
    }
}

// Without an engine road: an update of the first start would write log lines of its own at any time.
TEST(LibraryStartStopTest, SecondStartAnswersAlreadyInitializedAndLogsOnlyItsBeginning) {
    test_support::HermeticLibrary hosts;
    CJobManager::SetDownloaderFactories(nullptr, nullptr);
    ASSERT_EQ(Hivemesh_InitializeEX(0, nullptr, nullptr), HIVEMESH_OK);
    int otherUserData = 0;
    // The second start keeps none of its arguments: GetUserData stays null as the first start set
    // it, and the log holds only the separator and the begin line.
    EXPECT_EQ(Hivemesh_InitializeEX(0, nullptr, &otherUserData), HIVEMESH_ERR_ALREADY_INITIALIZED);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{kSeparator, kInitBegin}));
    EXPECT_EQ(Hivemesh_GetUserData(), nullptr);

    // The first start is untouched: it still runs jobs.
    HIVEMESH_JOB job = nullptr;
    EXPECT_EQ(Hivemesh_CreateJob(&job, "fal", "Falmire"), HIVEMESH_OK);
    EXPECT_EQ(Hivemesh_Finalize(), HIVEMESH_OK);
}

TEST(LibraryStartStopTest, FinalizeWithoutAStartOnlyLogsItsBeginAndEnd) {
    // No start empties the log here, so it is reset first; each Finalize without a start succeeds
    // and writes only its begin and end lines.
    ut_LogReset();
    EXPECT_EQ(Hivemesh_Finalize(), HIVEMESH_OK);
    EXPECT_EQ(Hivemesh_Finalize(), HIVEMESH_OK);
    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{kFinalizeBegin, kFinalizeEnd, kFinalizeBegin, kFinalizeEnd}));
}

} // namespace
} // namespace library_test
