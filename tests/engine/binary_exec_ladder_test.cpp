/*
 * Drives CBinaryExecBase::ExecuteBinary through a scripted launcher to check the order in which it
 * tries to start the engine program and what it logs at each step. ScriptedLauncher answers each
 * start call with the next scripted outcome and records the call. A started process records its
 * ready wait with the number of the call that made it, so calls and waits land in one list in
 * order. The test installs the launcher and a 1234 ms wait limit. For each case it resets the log,
 * creates or removes the engine file and sets g_bUseRunas, then compares the calls and the log
 * lines.
 */
#include "hivemesh/engine/binary_exec.h"
#include "hivemesh/engine/get_path.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "port/launcher.h"

#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <sstream>

namespace {

using namespace std::chrono_literals;

// One scripted answer: whether the start succeeds and, if not, the error code handed back.
struct Outcome {
    bool starts;
    std::uint32_t error;
};
constexpr Outcome kStarts{true, 0};
Outcome failsWith(std::uint32_t error) {
    return {false, error};
}

// Answers each start call with the next scripted outcome and records the calls and the waits, in order.
class ScriptedLauncher final : public port::Launcher {
public:
    std::vector<Outcome> script;
    std::vector<std::string> calls;
    std::vector<std::string> files;

    std::unique_ptr<port::StartedProcess> shellExecute(const std::string& verb, const std::string& file,
                                                       const std::vector<std::string>& arguments,
                                                       std::uint32_t& error) override {
        return next("shell " + verb, file, arguments, error);
    }
    std::unique_ptr<port::StartedProcess> createProcess(const std::string& file,
                                                        const std::vector<std::string>& arguments,
                                                        std::uint32_t& error) override {
        return next("create", file, arguments, error);
    }

private:
    class RecordedProcess final : public port::StartedProcess {
    public:
        RecordedProcess(std::vector<std::string>& calls, std::size_t startNumber)
            : calls_(calls), startNumber_(startNumber) {}
        port::ReadyWait waitUntilReady(std::chrono::milliseconds limit) override {
            calls_.push_back("wait on call " + std::to_string(startNumber_) + " for " +
                             std::to_string(limit.count()) + "ms");
            return port::ReadyWait::Ready;
        }

    private:
        std::vector<std::string>& calls_;
        std::size_t startNumber_;
    };

    std::unique_ptr<port::StartedProcess> next(const std::string& call, const std::string& file,
                                               const std::vector<std::string>& arguments,
                                               std::uint32_t& error) {
        calls.push_back(call);
        files.push_back(file);
        EXPECT_TRUE(arguments.empty());
        // Calls beyond the script fail with error 31, so a case that makes more calls than
        // scripted shows up in the recorded calls instead of reading past the vector.
        const Outcome outcome = calls.size() <= script.size() ? script[calls.size() - 1] : failsWith(31);
        if (!outcome.starts) {
            error = outcome.error;
            return nullptr;
        }
        // The process gets the call count at its start, so its wait line names which of the calls
        // started it.
        return std::make_unique<RecordedProcess>(calls, calls.size());
    }
};

// The log's lines without their time stamps, with the engine's path written as "{exe}".
std::vector<std::string> logLinesWithoutTime(const std::string& exePath) {
    std::ifstream in(ut_GetLogPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // Drops everything up to and including the first "] ", which ends the time stamp, leaving
        // the "[SDK]..." text.
        line = line.substr(line.find("] ") + 2);
        if (const auto at = line.find(exePath); at != std::string::npos) {
            line.replace(at, exePath.size(), "{exe}");
        }
        lines.push_back(line);
    }
    return lines;
}

struct LadderCase {
    std::string name;
    bool engineInstalled;
    std::uint32_t useRunas;
    std::vector<Outcome> script;
    std::uint32_t expectedResult;
    std::vector<std::string> expectedCalls;
    std::vector<std::string> expectedLog; // without the "[SDK]CBinaryExecBase::ExecuteBinary() - " prefix
};

TEST(ExecuteBinary, WalksTheStartLadderAndLogsEachStep) {
    const std::string begin = "Begin WaitForInputIdle()";
    const std::string end = "End WaitForInputIdle()";
    // Read together, the cases show the ladder. With g_bUseRunas set it tries shell runas first;
    // only after error 1223 does it try shell open and then a direct create, while any other runas
    // failure goes straight to create, logged as step 3. The n in "OK(n)" or "Fail(n)" is that
    // step. A started process is waited on once, and without the engine file nothing is called.
    const LadderCase cases[] = {
        {"first start",
         true,
         1,
         {kStarts},
         1,
         {"shell runas", "wait on call 1 for 1234ms"},
         {"Execute OK(0)", begin, end}},
        {"elevation refused, open starts",
         true,
         1,
         {failsWith(1223), kStarts},
         1,
         {"shell runas", "shell open", "wait on call 2 for 1234ms"},
         {"Execute Fail(0) {exe}:1223", "Execute OK(1)", begin, end}},
        {"elevation refused, open fails, direct start",
         true,
         1,
         {failsWith(1223), failsWith(5), kStarts},
         1,
         {"shell runas", "shell open", "create", "wait on call 3 for 1234ms"},
         {"Execute Fail(0) {exe}:1223", "Execute Fail(1) {exe}:5", "Execute OK(2)", begin, end}},
        {"elevation refused, every start fails",
         true,
         1,
         {failsWith(1223), failsWith(5), failsWith(193)},
         0,
         {"shell runas", "shell open", "create"},
         {"Execute Fail(0) {exe}:1223", "Execute Fail(1) {exe}:5", "Execute Fail(2) {exe}:193"}},
        {"other failure, direct start",
         true,
         1,
         {failsWith(2), kStarts},
         1,
         {"shell runas", "create", "wait on call 2 for 1234ms"},
         {"Execute OK(3)", begin, end}},
        {"other failure, direct start fails",
         true,
         1,
         {failsWith(2), failsWith(2)},
         0,
         {"shell runas", "create"},
         {"Execute Fail(3) {exe}:2"}},
        {"runas switched off",
         true,
         0,
         {kStarts},
         1,
         {"shell open", "wait on call 1 for 1234ms"},
         {"Execute OK(0)", begin, end}},
        {"no engine program", false, 1, {kStarts}, 0, {}, {"No executable file."}},
    };

    ScriptedLauncher launcher;
    port::setLauncherForTesting(&launcher);
    // A limit used nowhere else, so the wait lines show that this limit is what reaches the
    // process.
    CBinaryExecBase::SetReadyWaitLimitForTesting(1234ms);
    std::string exePath;
    g_GetPath.GetEngineExePath(exePath);
    for (const LadderCase& c : cases) {
        ut_LogReset();
        // Removed each round so that a case without the engine does not find a file left by the
        // case before.
        std::filesystem::remove(exePath);
        if (c.engineInstalled) {
            std::ofstream(exePath) << ""; // only its existence is checked
        }
        g_bUseRunas = c.useRunas;
        launcher.script = c.script;
        launcher.calls.clear();
        launcher.files.clear();

        // ExecuteBinary returns 1 once a start succeeds and 0 when every try fails or the file is
        // missing; every call must name the engine path.
        EXPECT_EQ(CBinaryExecBase::ExecuteBinary(""), c.expectedResult) << c.name;
        EXPECT_EQ(launcher.calls, c.expectedCalls) << c.name;
        EXPECT_THAT(launcher.files, testing::Each(exePath)) << c.name;
        std::vector<std::string> expectedLog;
        for (const std::string& text : c.expectedLog) {
            expectedLog.push_back("[SDK]CBinaryExecBase::ExecuteBinary() - " + text);
        }
        EXPECT_EQ(logLinesWithoutTime(exePath), expectedLog) << c.name;
    }
    // Restores the runas setting and unhooks the launcher, which lives on this stack frame and
    // would otherwise stay installed after the test returns.
    g_bUseRunas = 1;
    port::setLauncherForTesting(nullptr);
}

} // namespace
