// A second library process for the tests of two processes that download one file: it starts the library with
// the hosts that the test names in its environment (environment_hosts.h) and its own HOME, runs one job of
// one file, and looks at the file each time the job reports it complete (completion_watch.h).
//
//   hivemesh_one_job_probe <download folder> <file name> <size, -1 for none> <URL list> <served bytes' file>
//
// Writes on descriptor 3: 's' once the job has started, then one byte as it ends: 'c' when the job completed
// and every report of the file complete found the served bytes, 'w' when one found other bytes, 'f' when the
// job failed (HIVEMESH_JOBERR_DOWNLOAD_FAILED). Then it finalizes the library and exits 0.
//
// Exit status 2 when the arguments or the hosts are missing, 3 when the library does not start or the job
// cannot be made, 4 when the job has not ended within kJobWait.
#include "tests/app/environment_hosts.h"
#include "tests/engine/engine_road/completion_watch.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

constexpr int kReportFd = 3;
constexpr std::chrono::minutes kJobWait{2};

// The completion watch, and the news that the job completed or has an error to read.
struct ProbeEvents {
    engine_road_test::CompletionWatch watch;
    std::mutex mutex;
    std::condition_variable news;
    bool complete = false;
    int errorEvents = 0;

    static void OnEvent(std::uint32_t event, void* job, void* self) {
        ProbeEvents& events = *static_cast<ProbeEvents*>(self);
        engine_road_test::CompletionWatch::OnEvent(event, job, &events.watch);
        if (event == HIVEMESH_EVENT_JOB_COMPLETE || event == HIVEMESH_EVENT_JOB_ERROR) {
            const std::lock_guard lock(events.mutex);
            events.complete = events.complete || event == HIVEMESH_EVENT_JOB_COMPLETE;
            events.errorEvents += event == HIVEMESH_EVENT_JOB_ERROR;
            events.news.notify_all();
        }
    }
};

// Whether the job's error queue holds a failed download; it empties the queue.
bool DownloadFailed(HIVEMESH_JOB job) {
    bool failed = false;
    for (;;) {
        HIVEMESH_JOB_ERROR error{};
        Hivemesh_GetJobError(job, &error);
        if (error.code == HIVEMESH_JOBERR_NONE) {
            return failed;
        }
        failed = failed || error.code == HIVEMESH_JOBERR_DOWNLOAD_FAILED;
    }
}

void Report(char byte) {
    static_cast<void>(write(kReportFd, &byte, 1));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s <folder> <name> <size> <URL list> <served bytes' file>\n", argv[0]);
        return 2;
    }
    if (!app_test::ApplyLibraryHostsFromEnvironment()) {
        return 2;
    }
    const std::string folder = argv[1];
    const std::string name = argv[2];
    ProbeEvents events;
    events.watch.Watch(folder + name, test_support::ReadFileBytes(argv[5]));

    if (Hivemesh_InitializeEX(0, &ProbeEvents::OnEvent, &events) != HIVEMESH_OK) {
        return 3;
    }
    HIVEMESH_JOB job = nullptr;
    if (Hivemesh_CreateJob(&job, "fal", "Falmire") != HIVEMESH_OK ||
        Hivemesh_AddJobFile(job, argv[4], folder.c_str(), name.c_str(), std::strtoll(argv[3], nullptr, 10),
                            1) != HIVEMESH_OK ||
        Hivemesh_StartJob(job, 1) != HIVEMESH_OK) {
        Hivemesh_Finalize();
        return 3;
    }
    Report('s');

    int errorsRead = 0;
    char verdict = 0;
    std::unique_lock lock(events.mutex);
    while (verdict == 0) {
        if (!events.news.wait_for(lock, kJobWait,
                                  [&] { return events.complete || events.errorEvents > errorsRead; })) {
            break;
        }
        if (events.complete) {
            verdict = events.watch.WrongReports().empty() ? 'c' : 'w';
            continue;
        }
        errorsRead = events.errorEvents;
        lock.unlock();
        if (DownloadFailed(job)) {
            verdict = 'f';
        }
        lock.lock();
    }
    lock.unlock();
    if (verdict != 0) {
        Report(verdict);
    }
    std::fputs(events.watch.Describe().c_str(), stderr);
    Hivemesh_Finalize();
    return verdict != 0 ? 0 : 4;
}
