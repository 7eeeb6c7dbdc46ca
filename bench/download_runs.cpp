#include "bench/download_runs.h"

#include "hivemesh/engine/engine_road/engine_downloader.h"
#include "hivemesh/engine/hivemesh.h"
#include "hivemesh/engine/job_manager.h"
#include "tests/support/recording_target.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A line of a process's status ("VmHWM:", "VmRSS:") in KiB, or 0 when it cannot be read.
std::uint64_t StatusKiB(const std::string& key, const std::string& process = "self") {
    std::ifstream status("/proc/" + process + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(key)) {
            return std::stoull(line.substr(key.size()));
        }
    }
    return 0;
}

// Lowers the peak resident size to the present one, so that VmHWM covers only what follows.
void ResetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The id of this process's child that runs the engine program, or nothing.
std::optional<std::string> EngineChild() {
    const std::string parent = std::to_string(getpid());
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string id = entry.path().filename().string();
        if (id.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos || text.find("(RAZUrezuzorV32") == std::string::npos) {
            continue;
        }
        std::istringstream fields(text.substr(close + 1));
        std::string state, parentId;
        if (fields >> state >> parentId && parentId == parent && state != "Z") {
            return id;
        }
    }
    return std::nullopt;
}

bool Contains(const std::vector<std::uint32_t>& codes, std::uint32_t code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Waits for event `awaited`; false when `failure` comes (or came) first or `bound` passes first.
bool WaitForEvent(test_support::RecordingTarget& target, std::uint32_t awaited, std::uint32_t failure,
                  const char* what, std::chrono::milliseconds bound) {
    const Clock::time_point deadline = Clock::now() + bound;
    std::size_t seen = 0;
    while (true) {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (remaining.count() <= 0 || !target.waitForEventCount(seen + 1, remaining)) {
            std::fprintf(stderr, "library: no %s within %lld s\n", what,
                         static_cast<long long>(bound.count() / 1000));
            return false;
        }
        const std::vector<std::uint32_t> codes = target.eventCodes();
        seen = codes.size();
        if (Contains(codes, failure)) {
            std::fprintf(stderr, "library: event %u came instead of the %s\n", failure, what);
            return false;
        }
        if (Contains(codes, awaited)) {
            return true;
        }
    }
}

// How the managers made from now on make their engine road: the engine downloader, or none.
void ChooseRoad(LibraryRoad road) {
    if (road == LibraryRoad::Engine) {
        CJobManager::SetDownloaderFactories(
            [](IJobDownloadEventListener* listener, const tzSmartPtr& mutex) {
                return std::make_unique<CEngineDownloader>(listener, mutex);
            },
            nullptr);
    } else {
        CJobManager::SetDownloaderFactories(nullptr, nullptr);
    }
}

// The job of DownloadWithLibrary on a started library.
LibraryRun RunJob(test_support::RecordingTarget& target, LibraryRoad road, const std::string& urlList,
                  const std::filesystem::path& folder, const std::string& fileName, std::uint64_t size,
                  std::chrono::milliseconds bound) {
    LibraryRun run;
    if (road == LibraryRoad::Engine && !WaitForEvent(target, HIVEMESH_EVENT_ENGINE_READY,
                                                     HIVEMESH_EVENT_ENGINE_FAILED, "engine start", bound)) {
        return run;
    }
    const std::string folderText = folder.string() + "/";
    HIVEMESH_JOB job = nullptr;
    if (Hivemesh_CreateJob(&job, "bench", "Download benchmark") != HIVEMESH_OK ||
        Hivemesh_AddJobFile(job, urlList.c_str(), folderText.c_str(), fileName.c_str(),
                            static_cast<std::int64_t>(size), 1) != HIVEMESH_OK) {
        std::fprintf(stderr, "library: the job could not be made\n");
        return run;
    }
    ResetPeakResident();
    run.residentBeforeKiB = StatusKiB("VmRSS:");
    const Clock::time_point start = Clock::now();
    if (Hivemesh_StartJob(job, 1) != HIVEMESH_OK) {
        std::fprintf(stderr, "library: Hivemesh_StartJob failed\n");
        return run;
    }
    run.ok = WaitForEvent(target, HIVEMESH_EVENT_JOB_COMPLETE, HIVEMESH_EVENT_JOB_ERROR, "completion", bound);
    run.elapsed = Clock::now() - start;
    run.peakKiB = StatusKiB("VmHWM:");
    if (road == LibraryRoad::Engine) {
        const std::optional<std::string> engine = EngineChild();
        if (!engine) {
            std::fprintf(stderr, "library: no engine process at the end of the download\n");
            run.ok = false;
            return run;
        }
        run.enginePeakKiB = StatusKiB("VmHWM:", *engine);
    }
    return run;
}

} // namespace

LibraryRun DownloadWithLibrary(LibraryRoad road, const std::string& urlList,
                               const std::filesystem::path& folder, const std::string& fileName,
                               std::uint64_t size, std::chrono::milliseconds bound) {
    ChooseRoad(road);
    test_support::RecordingTarget target;
    if (Hivemesh_InitializeEX(target.handle(), nullptr, nullptr) != HIVEMESH_OK) {
        std::fprintf(stderr, "library: Hivemesh_InitializeEX failed\n");
        return {};
    }
    const LibraryRun run = RunJob(target, road, urlList, folder, fileName, size, bound);
    Hivemesh_Finalize();
    return run;
}

DownloadRun DownloadWithCurl(const std::string& url, const std::filesystem::path& file) {
    DownloadRun run;
    std::vector<std::string> arguments{"curl", "-s", "-o", file.string(), url};
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    const Clock::time_point start = Clock::now();
    pid_t child = 0;
    const int spawnError = posix_spawnp(&child, "curl", nullptr, nullptr, argv.data(), environ);
    if (spawnError != 0) {
        std::fprintf(stderr, "curl: cannot start: %s\n", std::strerror(spawnError));
        return run;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "curl: cannot wait: %s\n", std::strerror(errno));
            return run;
        }
    }
    run.elapsed = Clock::now() - start;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!run.ok) {
        std::fprintf(stderr, "curl: ended with status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return run;
}
