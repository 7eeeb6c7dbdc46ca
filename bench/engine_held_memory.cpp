// What the engine holds for a client of its own user that hands it large jobs and stops them: the engine
// program (localengine/, or the one named by --engine) gets split jobs whose files carry URL lists of the
// longest length the library sends, each stopped once it is added, one after the other on one connection.
// Prints the engine's resident memory at the start, after each stopped job, and after the client left.
// A program run by hand, not a test.
//
//   engine_held_memory [--engine <path>] [--jobs <count>] [--job-mib <MiB>]
//
// --jobs: the jobs added and stopped (default 6); --job-mib: what the file records of each job hold, in
// MiB (default 100; the engine lets split jobs being received hold 128 MiB). The files' URLs name a port on
// 127.0.0.1 where nothing listens. HOME and the XDG folders point into a temporary folder, removed at the
// end.

#include "bench/probe_options.h"
#include "hivemesh/transport/net/nw_cdn_engine_requests.h"
#include "tests/support/local_engine_process.h"
#include "tests/support/raw_engine_connection.h"
#include "tests/support/temp_home.h"

#include <cstdio>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1024 * 1024;

// A split job of files whose records hold about `mib` MiB, then its stop.
bool AddAndStopJob(test_support::PeerConnection& client, std::uint32_t jobId, long mib,
                   const std::string& folder, const std::string& urls) {
    const std::uint64_t perFile = sizeof(nwCDNReceivedFile) + folder.size() + 16 + urls.size();
    const auto files = static_cast<std::uint32_t>(static_cast<std::uint64_t>(mib) * kMiB / perFile);
    return client.send(test_support::SplitJobFrames(jobId, files, folder, urls) +
                       test_support::StopJobFrame(jobId)) &&
           test_support::AskEngineStatus(client);
}

void PrintResident(const char* when, int pid) {
    std::printf("%-32s VmRSS %8.1f MiB   VmHWM %8.1f MiB\n", when,
                test_support::StatusKib(pid, "VmRSS") / 1024.0,
                test_support::StatusKib(pid, "VmHWM") / 1024.0);
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<ProbeOptions> options =
        ProbeOptions::Parse(argc, argv, {"--engine", "--jobs", "--job-mib"});
    const std::optional<long> jobs = options ? options->Number("--jobs", 6, 1, 1000) : std::nullopt;
    const std::optional<long> jobMib = options ? options->Number("--job-mib", 100, 1, 120) : std::nullopt;
    if (!jobs || !jobMib) {
        std::fprintf(stderr, "usage: %s [--engine <path>] [--jobs <count>] [--job-mib <1 to 120>]\n",
                     argv[0]);
        return 2;
    }
    const std::string enginePath = options->Text("--engine", LOCAL_ENGINE_PATH);
    test_support::TempHome home;
    test_support::LocalEngineProcess engine(enginePath, {0, 600s, {}, {}});
    if (!engine.WaitUntilReady()) {
        std::fprintf(stderr, "the engine %s did not start\n", enginePath.c_str());
        return 1;
    }
    std::printf("engine: %s\n", enginePath.c_str());
    const std::string folder = (home.root() / "Download" / "held").string() + "/";
    const std::string urls = "http://127.0.0.1:" + std::to_string(test_support::FreeLoopbackPort()) + "/";
    const std::string longUrls = urls + std::string(CDNLC_MAX_URL_LIST - urls.size(), 'u');
    {
        const std::unique_ptr<test_support::PeerConnection> client =
            test_support::ConnectToEngine(engine.port());
        if (!test_support::AskEngineStatus(*client)) {
            std::fprintf(stderr, "the engine did not serve\n");
            return 1;
        }
        PrintResident("at the start", engine.pid());
        for (long job = 1; job <= *jobs; ++job) {
            if (!AddAndStopJob(*client, static_cast<std::uint32_t>(job), *jobMib, folder, longUrls)) {
                std::fprintf(stderr, "the engine closed the connection at job %ld\n", job);
                return 1;
            }
            const std::string when = "after " + std::to_string(job) + " stopped job(s)";
            PrintResident(when.c_str(), engine.pid());
        }
    }
    // Another client's answer comes after the engine has seen the first one go.
    if (!test_support::AskEngineStatus(*test_support::ConnectToEngine(engine.port()))) {
        std::fprintf(stderr, "the engine did not serve after the client left\n");
        return 1;
    }
    PrintResident("after the client left", engine.pid());
    return 0;
}
