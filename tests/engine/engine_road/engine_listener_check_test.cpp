// The library's check of the program that listens on the engine port looks through every running process
// (/proc): it runs on a worker of the engine downloader without the library mutex, so that the library
// answers its caller and serves its connections meanwhile.

#include "hivemesh/engine/engine_road/engine_listener_check.h"
#include "tests/engine/engine_road/engine_road_fixture.h"
#include "tests/support/deadlock_watchdog.h"
#include "tests/support/gate.h"

#include <gmock/gmock.h>

namespace {

using namespace engine_road_test;
using testing::SizeIs;

class EngineListenerCheckTest : public EngineRoadTest {
protected:
    void BeforeStart(std::uint16_t) override {
        SetEngineListenerCheckHoldForTesting([this] { hold_.Pass(); });
    }
    void TearDown() override {
        hold_.Open();
        EngineRoadTest::TearDown();
        SetEngineListenerCheckHoldForTesting({});
    }

    test_support::Gate hold_; // each check waits at its start until the test opens it
};

// While the check of the engine's listener waits, the library answers a call that takes its mutex, and
// the job waits for the connection to count as up; once the check is let go, the job runs on the engine.
TEST_F(EngineListenerCheckTest, TheLibraryAnswersWhileTheCheckRunsAndTheJobGoesToTheEngineAfterIt) {
    const std::string path = "/game/one.bin";
    const std::string body = test_support::LoopbackHttpServer::generatedBytes(1, 300000);
    server_.addContent(path, body);
    HIVEMESH_JOB job = CreateJob({path}, folder_);
    ASSERT_EQ(Hivemesh_StartJob(job, 1), HIVEMESH_OK);
    ASSERT_TRUE(hold_.WaitForCallers(1, kJobWait));

    test_support::WithDeadlockWatchdog(
        "a library call while the engine's listener is checked",
        [] { EXPECT_EQ(Hivemesh_SetGameCode("falmire"), HIVEMESH_OK); }, 30s);
    EXPECT_EQ(server_.requestCount(path), 0u) << "a job went out before the check said yes";

    hold_.Open();
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_COMPLETE, kJobWait));
    EXPECT_TRUE(test_support::ReadFileBytes(folder_ + "one.bin") == body);
    const auto heads = server_.requests(path);
    EXPECT_TRUE(std::all_of(heads.begin(), heads.end(), [](const auto& head) { return FromEngine(head); }));
    EXPECT_THAT(LogLines("[SDK]CEngineDownloader::LocalClientConnect"), SizeIs(1));
}

} // namespace
