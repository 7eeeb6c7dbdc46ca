// The downloader whose X display goes away under it (a session that ends, a display server that restarts, a
// forwarded display that drops): the real program on an Xvfb display of its own, played by xdotool, ends
// with its display, finalizes its library on the way out and leaves nothing behind that stops a new start.
#include "hivemesh/engine/get_path.h"
#include "tests/app/qt_test_app.h"
#include "tests/support/file_bytes.h"
#include "tests/support/hermetic_library.h"
#include "tests/support/installed_engine.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/spawned_program.h"
#include "tests/support/temp_home.h"
#include "tests/support/virtual_display.h"
#include "tools/sample_content/skin_archive_writer.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <gmock/gmock.h>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace app_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

// Long enough for a start, an engine launch and a download's first bytes on a busy machine under a
// sanitizer; only a program that never gets there uses it up.
constexpr std::chrono::milliseconds kEventWait{120000};

constexpr char kStalledFile[] = "/files/data.pak";
constexpr std::uint64_t kStalledFileSize = 4 * 1024 * 1024;
constexpr char kMainWindowTitle[] = "^falmire-downloader-hermetic - Falmire Downloader$";
// The middle of the Start button in the skinned window (skin_layout.h).
constexpr int kStartX = 224;
constexpr int kStartY = 347;

// Runs xdotool with `arguments` on `display`; what it printed, or nothing when it failed or did not end.
// (Started like the other programs, not with QProcess, whose vfork-like start ThreadSanitizer takes for a
// fork of this whole process.)
std::optional<std::string> Xdotool(const std::string& display, std::vector<std::string> arguments) {
    const fs::path output = test_support::currentHome().root() / "xdotool.out";
    fs::remove(output);
    test_support::SpawnedProgram::Options options;
    options.arguments = std::move(arguments);
    options.environment = test_support::CurrentEnvironment({"DISPLAY="});
    options.environment.push_back("DISPLAY=" + display);
    options.outputFile = output.string();
    test_support::SpawnedProgram xdotool("xdotool", options);
    const std::optional<int> status = xdotool.WaitForEnd(kEventWait);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        return std::nullopt;
    }
    return test_support::ReadFileBytes(output);
}

// The downloader's main window on `display` once it shows (its window id); nothing when it never does.
std::optional<std::string> WaitForMainWindow(const std::string& display) {
    const std::optional<std::string> found =
        Xdotool(display, {"search", "--sync", "--onlyvisible", "--name", kMainWindowTitle});
    if (!found) {
        return std::nullopt;
    }
    std::istringstream lines(*found);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
            return line;
        }
    }
    return std::nullopt;
}

// The processes that run the installed engine program, found by their executable (a process that ended
// and waits to be reaped runs none).
std::vector<int> InstalledEngineProcesses() {
    std::string installed;
    g_GetPath.GetEngineExePath(installed);
    std::vector<int> found;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        std::error_code error;
        if (name.find_first_not_of("0123456789") == std::string::npos &&
            fs::read_symlink(entry.path() / "exe", error) == fs::path(installed)) {
            found.push_back(std::stoi(name));
        }
    }
    return found;
}

// Waits until no process runs the installed engine program; false when one still does after `within`.
bool WaitUntilNoEngineRuns(std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!InstalledEngineProcesses().empty()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms); // poll interval, not a wait for an event
    }
    return true;
}

std::string LibraryLog() {
    std::string engineFolder;
    g_GetPath.GetEnginePath(engineFolder);
    return test_support::ReadFileBytes(fs::path(engineFolder) / "config" / "service.log");
}

// The sample skin, a file list of a file that stalls after its first bytes and a small one, and the engine
// road (the real engine program installed, its manifest served); the downloader started in a working
// folder of its own, with the test's hosts.
class DisplayLossTest : public testing::Test {
protected:
    DisplayLossTest() {
        qtApp();
        test_support::InstallEngineRoad(hosts_, server_, LOCAL_ENGINE_PATH, LOCAL_ENGINE_VERSION);
        server_.addGenerated(kStalledFile, kStalledFileSize);
        server_.setFault(kStalledFile, test_support::HttpFault{.stallAfterBytes = 64 * 1024});
        server_.addContent("/files/setup.exe", "MZ" + std::string(70000, 'b'));
        server_.addContent("/GAMEINSTALL/filelist.txt",
                           server_.url(kStalledFile) + "\r\n" + server_.url("/files/setup.exe") + "\r\n");
        const fs::path skin = root_ / "skin_img.zip";
        EXPECT_TRUE(sample_content::writeSkinArchive(skin));
        server_.addFile("/GAMEINSTALL/skin_img.zip", skin);
        fs::create_directories(workingFolder_);
    }

    ~DisplayLossTest() override { server_.release(kStalledFile); }

    // Starts the downloader on `display`; its output goes to `outputFile`.
    std::unique_ptr<test_support::SpawnedProgram> StartDownloader(const std::string& display,
                                                                  const fs::path& outputFile) {
        test_support::SpawnedProgram::Options options;
        options.arguments = {server_.url("/GAMEINSTALL/filelist.txt"), "", "", "", "",
                             server_.url("/GAMEINSTALL/skin_img.zip")};
        options.environment = test_support::CurrentEnvironment({"QT_QPA_PLATFORM=", "DISPLAY="});
        options.environment.push_back("QT_QPA_PLATFORM=xcb");
        options.environment.push_back("DISPLAY=" + display);
        options.environment.push_back("FALMIRE_TEST_UPDATE_MANIFEST_URL=" +
                                      hosts_.Settings().updateManifestUrl);
        options.environment.push_back("FALMIRE_TEST_AGENT_PORT=" + std::to_string(hosts_.Closed().port()));
        options.workingFolder = workingFolder_.string();
        options.outputFile = outputFile.string();
        return std::make_unique<test_support::SpawnedProgram>(HERMETIC_DOWNLOADER_PATH, options);
    }

    // Whether the engine fetches the stalled file (the library's size check asks for it as well).
    bool EngineFetchesTheStalledFile() const {
        const std::vector<test_support::HttpRequestHead> requests = server_.requests(kStalledFile);
        return std::any_of(requests.begin(), requests.end(), [](const test_support::HttpRequestHead& head) {
            return head.header("User-Agent").value_or("").find("aria2") != std::string::npos;
        });
    }

    // Clicks Start until the engine fetches the stalled file; false when the download never gets going.
    bool StartTheDownloadOnTheEngineRoad(const std::string& display, const std::string& window) {
        const auto deadline = std::chrono::steady_clock::now() + kEventWait;
        while (std::chrono::steady_clock::now() < deadline) {
            // A click while the button is still disabled (the list or the sizes not in yet) does nothing.
            Xdotool(display, {"mousemove", "--window", window, std::to_string(kStartX),
                              std::to_string(kStartY), "click", "1"});
            for (int poll = 0; poll < 20 && !EngineFetchesTheStalledFile(); ++poll) {
                std::this_thread::sleep_for(50ms); // poll interval, not a wait for an event
            }
            if (EngineFetchesTheStalledFile()) {
                return true;
            }
        }
        return false;
    }

    // Expects the downloader to end as Qt ends a program whose display went away, with its library
    // finalized on the way out and no sanitizer report.
    static void ExpectEndedWithItsDisplay(test_support::SpawnedProgram& downloader, const fs::path& output) {
        const std::optional<int> status = downloader.WaitForEnd(kEventWait);
        ASSERT_TRUE(status) << "the downloader did not end with its display: "
                            << test_support::ReadFileBytes(output);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "wait status " << *status;
        const std::string printed = test_support::ReadFileBytes(output);
        EXPECT_THAT(printed, HasSubstr("The X11 connection broke"));
        EXPECT_THAT(printed, Not(HasSubstr("Sanitizer")));
        EXPECT_THAT(printed, Not(HasSubstr("runtime error")));
        EXPECT_THAT(LibraryLog(), HasSubstr("[SDK]Hivemesh_Finalize() - End"));
    }

    const fs::path root_ = test_support::currentHome().root();
    const fs::path workingFolder_ = root_ / "working-folder";
    test_support::HermeticLibrary hosts_;
    test_support::LoopbackHttpServer server_;
};

// Mid-download on the engine road, the display goes: the downloader ends with it (the library finalized
// by the exit hook, so nothing waits on a library thread that static destruction left without its queues),
// the engine ends with it, nothing is written into the working folder, and a new start shows its window
// (the single-instance lock went with the process). That start ends with its display as well, with no
// download at all.
TEST_F(DisplayLossTest, TheDownloaderEndsWithItsDisplayAndStartsAgain) {
    auto display = std::make_unique<test_support::VirtualDisplay>(root_ / "xvfb.log");
    ASSERT_FALSE(display->name().empty()) << test_support::ReadFileBytes(root_ / "xvfb.log");
    const fs::path firstOutput = root_ / "first-start.log";
    std::unique_ptr<test_support::SpawnedProgram> downloader = StartDownloader(display->name(), firstOutput);
    const std::optional<std::string> window = WaitForMainWindow(display->name());
    ASSERT_TRUE(window) << test_support::ReadFileBytes(firstOutput);
    ASSERT_TRUE(StartTheDownloadOnTheEngineRoad(display->name(), *window))
        << test_support::ReadFileBytes(firstOutput) << LibraryLog();
    EXPECT_FALSE(InstalledEngineProcesses().empty());

    ASSERT_TRUE(display->Stop());
    ExpectEndedWithItsDisplay(*downloader, firstOutput);
    EXPECT_TRUE(WaitUntilNoEngineRuns(kEventWait)) << "the engine did not end";
    EXPECT_TRUE(fs::is_empty(workingFolder_));

    display = std::make_unique<test_support::VirtualDisplay>(root_ / "xvfb-again.log");
    ASSERT_FALSE(display->name().empty());
    const fs::path secondOutput = root_ / "second-start.log";
    downloader = StartDownloader(display->name(), secondOutput);
    ASSERT_TRUE(WaitForMainWindow(display->name())) << test_support::ReadFileBytes(secondOutput);
    ASSERT_TRUE(display->Stop());
    ExpectEndedWithItsDisplay(*downloader, secondOutput);
    EXPECT_TRUE(fs::is_empty(workingFolder_));
}

} // namespace
} // namespace app_test
