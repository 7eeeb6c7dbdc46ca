#include "bench/download_runs.h"

#include "hivemesh/engine/hivemesh.h"
#include "tests/support/recording_target.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A line of /proc/self/status ("VmHWM:", "VmRSS:") in KiB, or 0 when it cannot be read.
std::uint64_t StatusKiB(const std::string& key) {
    std::ifstream status("/proc/self/status");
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

bool Contains(const std::vector<std::uint32_t>& codes, std::uint32_t code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Waits for the job to complete; false on a job error or when `bound` passes first.
bool WaitForJobComplete(test_support::RecordingTarget& target, std::chrono::milliseconds bound) {
    const Clock::time_point deadline = Clock::now() + bound;
    std::size_t seen = 0;
    while (true) {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (remaining.count() <= 0 || !target.waitForEventCount(seen + 1, remaining)) {
            std::fprintf(stderr, "library: no completion within %lld s\n",
                         static_cast<long long>(bound.count() / 1000));
            return false;
        }
        const std::vector<std::uint32_t> codes = target.eventCodes();
        seen = codes.size();
        if (Contains(codes, HIVEMESH_EVENT_JOB_ERROR)) {
            std::fprintf(stderr, "library: the job reported an error\n");
            return false;
        }
        if (Contains(codes, HIVEMESH_EVENT_JOB_COMPLETE)) {
            return true;
        }
    }
}

} // namespace

LibraryRun DownloadWithLibrary(const std::string& url, const std::filesystem::path& folder,
                               const std::string& fileName, std::uint64_t size,
                               std::chrono::milliseconds bound) {
    LibraryRun run;
    test_support::RecordingTarget target;
    if (Hivemesh_InitializeEX(target.handle(), nullptr, nullptr) != HIVEMESH_OK) {
        std::fprintf(stderr, "library: Hivemesh_InitializeEX failed\n");
        return run;
    }
    const std::string folderText = folder.string() + "/";
    HIVEMESH_JOB job = nullptr;
    if (Hivemesh_CreateJob(&job, "bench", "Download benchmark") != HIVEMESH_OK ||
        Hivemesh_AddJobFile(job, url.c_str(), folderText.c_str(), fileName.c_str(),
                            static_cast<std::int64_t>(size), 1) != HIVEMESH_OK) {
        std::fprintf(stderr, "library: the job could not be made\n");
    } else {
        ResetPeakResident();
        run.residentBeforeKiB = StatusKiB("VmRSS:");
        const Clock::time_point start = Clock::now();
        if (Hivemesh_StartJob(job, 1) != HIVEMESH_OK) {
            std::fprintf(stderr, "library: Hivemesh_StartJob failed\n");
        } else {
            run.ok = WaitForJobComplete(target, bound);
            run.elapsed = Clock::now() - start;
            run.peakKiB = StatusKiB("VmHWM:");
        }
    }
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
