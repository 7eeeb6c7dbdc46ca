#include "bench/download_runs.h"

#include "bench/engine_child.h"
#include "bench/job_events.h"
#include "hivemesh/engine/engine_road/engine_downloader.h"
#include "hivemesh/engine/hivemesh.h"
#include "hivemesh/engine/job_manager.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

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

// The URLs of a file as the library takes them: mirrors separated by '|'.
std::string UrlList(const std::vector<std::string>& urls) {
    std::string list;
    for (const std::string& url : urls) {
        list += (list.empty() ? "" : "|") + url;
    }
    return list;
}

// One job of every file of the set, added in order; nullptr when the library refused the job or a file.
HIVEMESH_JOB MakeJob(const DownloadSet& set, const std::filesystem::path& folder) {
    const std::string folderText = folder.string() + "/";
    HIVEMESH_JOB job = nullptr;
    if (Hivemesh_CreateJob(&job, "bench", "Download benchmark") != HIVEMESH_OK) {
        return nullptr;
    }
    for (const ServedFile& file : set.files) {
        if (Hivemesh_AddJobFile(job, UrlList(file.urls).c_str(), folderText.c_str(), file.name.c_str(),
                                static_cast<std::int64_t>(file.size), 1) != HIVEMESH_OK) {
            return nullptr;
        }
    }
    return job;
}

// The job of DownloadWithLibrary on a started library.
LibraryRun RunJob(JobEvents& events, LibraryRoad road, const DownloadSet& set,
                  const std::filesystem::path& folder) {
    LibraryRun run;
    if (road == LibraryRoad::Engine &&
        !events.Wait(HIVEMESH_EVENT_ENGINE_READY, HIVEMESH_EVENT_ENGINE_FAILED, "engine start", set.bound)) {
        return run;
    }
    const HIVEMESH_JOB job = MakeJob(set, folder);
    if (job == nullptr) {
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
    run.ok = events.Wait(HIVEMESH_EVENT_JOB_COMPLETE, HIVEMESH_EVENT_JOB_ERROR, "completion", set.bound);
    run.elapsed = Clock::now() - start;
    run.peakKiB = StatusKiB("VmHWM:");
    if (road == LibraryRoad::Engine) {
        const std::optional<pid_t> engine = EngineChild();
        if (!engine) {
            std::fprintf(stderr, "library: no engine process at the end of the download\n");
            run.ok = false;
            return run;
        }
        run.enginePeakKiB = StatusKiB("VmHWM:", std::to_string(*engine));
    }
    return run;
}

} // namespace

LibraryRun DownloadWithLibrary(LibraryRoad road, const DownloadSet& set,
                               const std::filesystem::path& folder) {
    ChooseRoad(road);
    JobEvents events;
    if (Hivemesh_InitializeEX(events.handle(), nullptr, nullptr) != HIVEMESH_OK) {
        std::fprintf(stderr, "library: Hivemesh_InitializeEX failed\n");
        return {};
    }
    const LibraryRun run = RunJob(events, road, set, folder);
    Hivemesh_Finalize();
    return run;
}
