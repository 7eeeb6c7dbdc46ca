// A process that ends through exit() while the library works: the application's exit hook finalizes the
// library before anything that a library thread can reach is destroyed. The real library runs in a probe
// process (library_exit_probe_main.cpp) with jobs in flight on either road and calls exit(0) when the test
// says; under the sanitizers a static object destroyed under a library thread is a report in its output.
#include "hivemesh/engine/get_path.h"
#include "tests/engine/plain_http/agent_fake.h"
#include "tests/support/file_bytes.h"
#include "tests/support/hermetic_library.h"
#include "tests/support/installed_engine.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/spawned_program.h"
#include "tests/support/temp_home.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gmock/gmock.h>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace app_test {
namespace library_exit_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::HttpFault;
using testing::HasSubstr;
using testing::Not;

// Long enough for a start, an engine launch and a download's first bytes on a busy machine under a
// sanitizer; only a probe that never gets there uses it up.
constexpr std::chrono::milliseconds kEventWait{120000};

// Plain HTTP: jobs of one small file each whose answers come one after the other, close together, each job
// reported to the agent as it completes: jobs complete, report and connect all through the process's exit
// (with the address cache destroyed before the exit hook, a report in that window read freed memory in
// every run under AddressSanitizer).
constexpr int kSmallFiles = 400;
constexpr std::chrono::milliseconds kAnswerSpacing{2};
constexpr std::uint64_t kSmallFileSize = 2048;

constexpr char kStalledFile[] = "/files/data.pak";
constexpr std::uint64_t kStalledFileSize = 4 * 1024 * 1024;
constexpr char kHeldFile[] = "/files/held.pak";

std::string LibraryLog() {
    std::string engineFolder;
    g_GetPath.GetEnginePath(engineFolder);
    return test_support::ReadFileBytes(fs::path(engineFolder) / "config" / "service.log");
}

class LibraryExitTest : public testing::Test {
protected:
    LibraryExitTest() {
        server_.addGenerated(kStalledFile, kStalledFileSize);
        server_.setFault(kStalledFile, HttpFault{.stallAfterBytes = 64 * 1024});
        fs::create_directories(workingFolder_);
    }

    ~LibraryExitTest() override { server_.release(kStalledFile); }

    // Starts the probe with one job for each of the server's `paths`, waits until it has started them,
    // then until `working` holds, and tells it to exit.
    void RunAndExit(const std::vector<std::string>& paths, const std::function<bool()>& working) {
        test_support::SpawnedProgram::Options options;
        options.arguments = {(root_ / "Download" / "game").string() + "/"};
        for (const std::string& path : paths) {
            options.arguments.push_back(server_.url(path));
        }
        options.environment = test_support::CurrentEnvironment();
        options.environment.push_back("FALMIRE_TEST_UPDATE_MANIFEST_URL=" +
                                      hosts_.Settings().updateManifestUrl);
        options.environment.push_back("FALMIRE_TEST_AGENT_PORT=" +
                                      std::to_string(hosts_.Settings().agentPort));
        options.workingFolder = workingFolder_.string();
        options.outputFile = output_.string();
        test_support::SpawnedProgram probe(LIBRARY_EXIT_PROBE_PATH, options);
        ASSERT_TRUE(probe.ReadPipeByte(kEventWait)) << test_support::ReadFileBytes(output_);
        ASSERT_TRUE(working()) << test_support::ReadFileBytes(output_);

        probe.Signal(SIGUSR1);
        const std::optional<int> status = probe.WaitForEnd(kEventWait);
        ASSERT_TRUE(status) << "the probe did not end: " << test_support::ReadFileBytes(output_);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    }

    // The probe ended as exit() ends a process: no sanitizer report, its library finalized by the exit
    // hook, nothing written into its working folder.
    void ExpectEndedCleanly() {
        const std::string printed = test_support::ReadFileBytes(output_);
        EXPECT_THAT(printed, Not(HasSubstr("Sanitizer")));
        EXPECT_THAT(printed, Not(HasSubstr("runtime error")));
        EXPECT_THAT(LibraryLog(), HasSubstr("[SDK]Hivemesh_Finalize() - End"));
        EXPECT_TRUE(fs::is_empty(workingFolder_));
    }

    const fs::path root_ = test_support::currentHome().root();
    const fs::path workingFolder_ = root_ / "working-folder";
    const fs::path output_ = root_ / "probe.out";
    test_support::HermeticLibrary hosts_;
    test_support::LoopbackHttpServer server_;
};

// No engine (its update manifest is refused, so its launch fails): every job goes over plain HTTP. While
// small jobs complete one after the other and report to the agent, a request waits for its head and a
// download stalls, the process exits.
TEST_F(LibraryExitTest, ExitWhilePlainHttpJobsConnectAndReport) {
    reporter_test::FakeAgent agent;
    LibrarySettings settings = hosts_.Settings();
    settings.agentPort = agent.port();
    hosts_.Apply(settings);
    std::vector<std::string> paths = {kStalledFile, kHeldFile};
    server_.addGenerated(kHeldFile, kSmallFileSize);
    server_.setFault(kHeldFile, HttpFault{.holdBeforeHead = true});
    for (int i = 0; i < kSmallFiles; ++i) {
        const std::string path = "/files/small" + std::to_string(i) + ".bin";
        server_.addGenerated(path, kSmallFileSize);
        server_.setFault(path, HttpFault{.delayBeforeHead = kAnswerSpacing * i});
        paths.push_back(path);
    }

    RunAndExit(paths, [&] {
        return server_.waitForRequests(kHeldFile, 1, kEventWait) && agent.frames.waitForCount(3, kEventWait);
    });

    ExpectEndedCleanly();
    EXPECT_THAT(LibraryLog(), HasSubstr("Engine launch failed."));
    server_.release(kHeldFile);
}

// The engine road: the installed engine program fetches a file that stalls after its first bytes when the
// process exits.
TEST_F(LibraryExitTest, ExitWhileAnEngineJobRuns) {
    test_support::InstallEngineRoad(hosts_, server_, LOCAL_ENGINE_PATH, LOCAL_ENGINE_VERSION);

    RunAndExit({kStalledFile}, [&] {
        const auto engineFetches = [&] {
            const std::vector<test_support::HttpRequestHead> requests = server_.requests(kStalledFile);
            return std::any_of(
                requests.begin(), requests.end(), [](const test_support::HttpRequestHead& head) {
                    return head.header("User-Agent").value_or("").find("aria2") != std::string::npos;
                });
        };
        for (std::size_t seen = 1; !engineFetches(); ++seen) {
            if (!server_.waitForRequests(kStalledFile, seen, kEventWait)) {
                return false;
            }
        }
        return true;
    });

    ExpectEndedCleanly();
    EXPECT_THAT(LibraryLog(), HasSubstr("Our engine: the jobs go to it."));
}

} // namespace
} // namespace app_test
