/*
 * Tests the port launcher against a helper child program that a ChildGate drives with one command
 * byte at a time. Each test starts a child through shellExecute or createProcess and then checks
 * one of three things: the ready wait, the report file the child wrote, or the system error number
 * of a failed start. TearDown closes the gate and then requires that no child of this process
 * remains, so every test must let its children end.
 */
#include "port/launcher.h"
#include "tests/port/child_gate.h"
#include "tests/support/temp_home.h"

#include <fcntl.h>
#include <fstream>
#include <gmock/gmock.h>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class LauncherTest : public testing::Test {
protected:
    // Declared before gate so it is initialized first, because gate's path is built from it.
    const std::filesystem::path root = test_support::currentHome().root();
    test_support::ChildGate gate{root / "gate"};

    // With the temporary home as working directory, a shell-interpreted argument or script would
    // create its marker file under root, where the tests look for it.
    void SetUp() override { std::filesystem::current_path(root); }

    void TearDown() override {
        // This runs after every test, including a failed one, so a child left running is reported.
        gate.close();
        EXPECT_TRUE(test_support::waitUntilNoChildren()) << "a started program was left behind";
    }
};

TEST_F(LauncherTest, StartsTheFileItselfWithItsArgumentsAndOnlyTheReadyPipe) {
    const std::filesystem::path report = root / "report";
    // The report path reaches the child through the environment, and the report is parsed below.
    setenv("HIVEMESH_TEST_REPORT", report.c_str(), 1);
    // A descriptor without close-on-exec that a careless start would hand on.
    const int stray = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(stray, 0);

    // Starts at 99 so that a successful start must set it to 0 itself.
    std::uint32_t error = 99;
    // The arguments hold a space, a command substitution, quotes and an empty string, and each
    // must arrive as one unchanged argument.
    std::unique_ptr<port::StartedProcess> child = port::launcher().shellExecute(
        "runas", READY_CHILD_PATH, {"two words", "$(touch injected)", "'quoted'", ""}, error);
    // Closed right after the start, so it must not be among the descriptors the child reports.
    close(stray);
    ASSERT_TRUE(child);
    EXPECT_EQ(error, 0u);
    ASSERT_TRUE(gate.waitForChild());
    ASSERT_TRUE(gate.send('a'));
    ASSERT_TRUE(gate.send('r'));
    ASSERT_EQ(child->waitUntilReady(10s), port::ReadyWait::Ready);

    std::vector<std::string> arguments;
    std::vector<int> descriptors;
    std::istringstream lines(readFile(report));
    // Lines with any other prefix are ignored.
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("arg=")) {
            arguments.push_back(line.substr(4));
        } else if (line.starts_with("fd=")) {
            descriptors.push_back(std::stoi(line.substr(3)));
        }
    }
    EXPECT_THAT(arguments, ElementsAre("two words", "$(touch injected)", "'quoted'", ""));
    EXPECT_THAT(descriptors, testing::Contains(3)); // the ready pipe
    // Together with the check above, this allows only descriptors 0 to 3, with 3 being the pipe.
    EXPECT_THAT(descriptors, testing::Each(testing::Le(3))) << "only the standard descriptors and the pipe";
    // This file would exist if an argument had been run by a shell, since the working directory is
    // root.
    EXPECT_FALSE(std::filesystem::exists(root / "injected"));
}

struct WaitCase {
    const char* commands; // sent to the child after it started
    port::ReadyWait expected;
};

TEST_F(LauncherTest, TheReadyWaitEndsOnTheByteTheCloseTheEndOrTheLimit) {
    // Both 'c' and 'x' must end the wait as Ended, and sending nothing must run into the limit.
    const WaitCase cases[] = {
        {"r", port::ReadyWait::Ready},
        {"c", port::ReadyWait::Ended},
        {"x", port::ReadyWait::Ended},
        {"", port::ReadyWait::TimedOut},
    };
    for (const WaitCase& c : cases) {
        std::uint32_t error = 0;
        std::unique_ptr<port::StartedProcess> child =
            port::launcher().createProcess(READY_CHILD_PATH, {}, error);
        ASSERT_TRUE(child) << error;
        ASSERT_TRUE(gate.waitForChild());
        for (const char* command = c.commands; *command; ++command) {
            ASSERT_TRUE(gate.send(*command));
        }
        // Only the time-out case waits briefly; for the other cases, 10s just bounds a hang.
        const bool expectTimeOut = c.expected == port::ReadyWait::TimedOut;
        EXPECT_EQ(child->waitUntilReady(expectTimeOut ? 100ms : 10s), c.expected)
            << "commands: " << c.commands;
        // Each case ends its child here, so the next case starts with none and the child count is
        // checked per case.
        gate.close();
        EXPECT_TRUE(test_support::waitUntilNoChildren()) << "commands: " << c.commands;
    }
}

TEST_F(LauncherTest, AChildThatEndsIsReapedEvenWhenNobodyWaits) {
    std::uint32_t error = 0;
    {
        // The handle is destroyed at the end of this block while the child still runs.
        std::unique_ptr<port::StartedProcess> child =
            port::launcher().createProcess(READY_CHILD_PATH, {}, error);
        ASSERT_TRUE(child);
        ASSERT_TRUE(gate.waitForChild());
    }
    ASSERT_EQ(test_support::childrenOfThisProcess().size(), 1u); // still running after the handle is gone
    // After 'x' the child ends with no handle left to wait on it, so the check below passes only
    // if the launcher reaps it.
    gate.send('x');
    EXPECT_TRUE(test_support::waitUntilNoChildren());
}

struct FailureCase {
    std::string name;
    std::string verb;
    std::filesystem::path file;
    std::uint32_t expectedError;
};

TEST_F(LauncherTest, FailedStartsGiveSystemErrorNumbers) {
    // This file has a script line but no execute bit, since a newly created file gets default
    // permissions.
    std::ofstream(root / "not-executable") << "#!/bin/sh\ntouch ran\n";
    // This file is executable but lacks a #! line, so exec rejects its format; retrying through a
    // shell would run it and create "ran".
    std::ofstream(root / "no-format") << "touch ran\n";
    std::filesystem::permissions(root / "no-format", std::filesystem::perms::owner_all);
    std::filesystem::create_directory(root / "folder");
    const FailureCase cases[] = {
        {"missing file", "open", root / "missing", port::kErrorFileNotFound},
        {"below a plain file", "open", root / "not-executable/below", port::kErrorPathNotFound},
        {"no execute permission", "runas", root / "not-executable", port::kErrorAccessDenied},
        {"a folder", "open", root / "folder", port::kErrorAccessDenied},
        {"not a program (no shell fallback)", "open", root / "no-format", port::kErrorBadExeFormat},
        {"unknown verb", "print", READY_CHILD_PATH, port::kErrorNoAssociation},
    };
    for (const FailureCase& c : cases) {
        std::uint32_t error = 0;
        EXPECT_FALSE(port::launcher().shellExecute(c.verb, c.file.string(), {}, error)) << c.name;
        EXPECT_EQ(error, c.expectedError) << c.name;
        // createProcess takes no verb, so only the cases whose verb starts a program are repeated
        // through it, and "print" is skipped.
        if (c.verb == "open" || c.verb == "runas") {
            error = 0;
            EXPECT_FALSE(port::launcher().createProcess(c.file.string(), {}, error)) << c.name;
            EXPECT_EQ(error, c.expectedError) << c.name;
        }
    }
    // No case may have run anything, through either call.
    EXPECT_FALSE(std::filesystem::exists(root / "ran"));
}

} // namespace
