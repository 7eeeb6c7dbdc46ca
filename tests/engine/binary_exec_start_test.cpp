/*
 * Runs ExecuteBinary against a real child program copied over the engine path, and checks that it
 * returns only after the child signals ready, ends, or the wait limit passes. Each start runs on
 * its own thread through std::async, because the call blocks while it waits. The test steers the
 * child through a ChildGate, and TearDown checks that no child outlives the test.
 */
#include "hivemesh/engine/binary_exec.h"
#include "hivemesh/engine/get_path.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "tests/port/child_gate.h"
#include "tests/support/temp_home.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <gmock/gmock.h>

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::EndsWith;

std::vector<std::string> logLines() {
    std::ifstream in(ut_GetLogPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Starts a real program in place of the engine: the test's stand-in, copied into the engine folder under
// the engine's file name, which becomes ready only when the test says so.
class EngineStart : public testing::Test {
protected:
    test_support::ChildGate gate{test_support::currentHome().root() / "gate"};

    void SetUp() override {
        std::string exePath;
        g_GetPath.GetEngineExePath(exePath);
        std::filesystem::create_directories(std::filesystem::path(exePath).parent_path());
        std::filesystem::copy_file(READY_CHILD_PATH, exePath,
                                   std::filesystem::copy_options::overwrite_existing);
        // A long limit, so that in the first two tests the wait ends because of the child, not the
        // limit.
        CBinaryExecBase::SetReadyWaitLimitForTesting(20s);
        ut_LogReset();
    }

    // Closes the gate first, then fails the test if a child of this process is still running
    // afterwards.
    void TearDown() override {
        gate.close();
        EXPECT_TRUE(test_support::waitUntilNoChildren()) << "the started engine was left behind";
    }

    static std::future<std::uint32_t> startEngine() {
        return std::async(std::launch::async, [] { return CBinaryExecBase::ExecuteBinary(""); });
    }
};

TEST_F(EngineStart, ReturnsOnlyOnceTheEngineIsReady) {
    std::future<std::uint32_t> result = startEngine();
    ASSERT_TRUE(gate.waitForChild()); // the engine runs and waits for the test
    // Before the ready signal the call is still blocked and has not logged the end of its wait.
    EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
    EXPECT_THAT(logLines(), testing::Not(testing::Contains(EndsWith("End WaitForInputIdle()"))));

    ASSERT_TRUE(gate.send('r'));
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), 1u);
    // Returning must not end the engine: exactly one child is still running after the call.
    EXPECT_EQ(test_support::childrenOfThisProcess().size(), 1u) << "the engine keeps running";
    EXPECT_THAT(logLines(),
                ElementsAre(EndsWith("] [SDK]CBinaryExecBase::ExecuteBinary() - Execute OK(0)"),
                            EndsWith("] [SDK]CBinaryExecBase::ExecuteBinary() - Begin WaitForInputIdle()"),
                            EndsWith("] [SDK]CBinaryExecBase::ExecuteBinary() - End WaitForInputIdle()")));
}

// An engine that exits before signalling still counts as started: the call returns 1 and logs the
// end of the wait.
TEST_F(EngineStart, AnEngineThatEndsWithoutSignallingEndsTheWait) {
    std::future<std::uint32_t> result = startEngine();
    ASSERT_TRUE(gate.waitForChild());
    ASSERT_TRUE(gate.send('x'));
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), 1u);
    EXPECT_THAT(logLines(), testing::Contains(EndsWith("End WaitForInputIdle()")));
}

TEST_F(EngineStart, AnEngineThatNeverSignalsIsWaitedForOnlyUpToTheLimit) {
    // Overrides the 20 s from SetUp so the wait runs out quickly; the result is still 1 and the
    // child is left running.
    CBinaryExecBase::SetReadyWaitLimitForTesting(200ms);
    std::future<std::uint32_t> result = startEngine();
    ASSERT_TRUE(gate.waitForChild());
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(result.get(), 1u);
    EXPECT_EQ(test_support::childrenOfThisProcess().size(), 1u);
}

} // namespace
