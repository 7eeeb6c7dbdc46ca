// What a road change costs on a slow link: one library job of one file on the engine road (the engine
// program of localengine/, installed as the library finds it up to date), served by the benchmark's loopback
// server with each connection held over its whole life to --rate bytes per second. Each engine the library
// starts is ended with SIGKILL
// --interval-ms after the library handed it the job, --ends times; after the last end the library moves
// the job to plain HTTP, which completes it. Just before each kill the engine is frozen (SIGSTOP), so that
// what its part file vouches for is read as the engine left it. For each run it prints what the engines were
// sent (from the server's record of each request), what the part file vouched for at the last end, the first
// Range the plain road asked for, what the plain road fetched and how much of that the engines had been sent
// already, and the job's time from Hivemesh_StartJob to the job-complete event; the file is checked against
// the served one and the download folder's leftovers are named. With several runs, the minimum, median and
// maximum of each figure follow. A program run by hand, not a test.
//
//   slow_link_road_change [--mib <MiB>] [--rate <bytes/s>] [--ends <count>] [--interval-ms <ms>]
//                         [--runs <count>]
//
// Defaults: 64 MiB at 131072 bytes per second and connection, six ends 5000 ms apart, one run. HOME and the
// XDG folders point into a temporary folder, removed at the end.

#include "bench/download_set.h"
#include "bench/engine_child.h"
#include "bench/figures.h"
#include "bench/folder_server.h"
#include "bench/job_events.h"
#include "bench/library_home.h"
#include "bench/probe_options.h"
#include "hivemesh/engine/hivemesh.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "tests/support/engine_control_file.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr char kFileName[] = "slow.bin";
constexpr char kOurEngine[] = "[SDK]CEngineDownloader::OnCDNLocalClientConnected() - Our engine";
// Long enough for an engine's start and the library's turn to it on a busy machine.
constexpr std::chrono::seconds kEngineWait{120};

struct Probe {
    std::uint64_t size = 0;
    std::uint64_t rate = 0;
    long ends = 0;
    std::chrono::milliseconds interval{};
    std::filesystem::path served; // the folder the server serves, with the source file
};

// What the part file vouched for when the last engine was frozen.
struct LastRecord {
    bool present = false;     // a part file was there
    std::uint64_t prefix = 0; // the bytes from byte 0 on
    std::uint64_t pieces = 0; // the finished pieces anywhere in the file
    std::uint32_t pieceLength = 0;
};

struct RunFigures {
    std::uint64_t engineBytes = 0;
    std::size_t engineRequests = 0;
    LastRecord last;
    std::string firstPlainRange;
    std::uint64_t plainBytes = 0;
    std::uint64_t plainAgain = 0; // of plainBytes, the bytes the engines had been sent already
    double seconds = 0;
    double engineSeconds = 0; // from the start to the last end
    std::vector<std::string> leftovers;
};

// [begin, end) of the file's bytes.
struct Span {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// The offset a "bytes=<from>-[<to>]" range starts at; 0 without one.
std::uint64_t RangeStart(const std::string& range) {
    const std::size_t equals = range.find('=');
    return equals == std::string::npos ? 0 : std::strtoull(range.c_str() + equals + 1, nullptr, 10);
}

// The spans, sorted and merged where they touch or overlap.
std::vector<Span> Merged(std::vector<Span> spans) {
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    std::vector<Span> merged;
    for (const Span& span : spans) {
        if (!merged.empty() && span.begin <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, span.end);
        } else {
            merged.push_back(span);
        }
    }
    return merged;
}

// The bytes of `span` that the merged spans cover.
std::uint64_t CoveredBytes(const std::vector<Span>& merged, const Span& span) {
    std::uint64_t covered = 0;
    for (const Span& other : merged) {
        const std::uint64_t begin = std::max(other.begin, span.begin);
        const std::uint64_t end = std::min(other.end, span.end);
        covered += end > begin ? end - begin : 0;
    }
    return covered;
}

bool FromEngine(const FolderServer::ServedRequest& request) {
    return request.userAgent.find("aria2") != std::string::npos;
}

// Fills in what the server sent to the engines and to the library's own client.
void CountServed(const std::vector<FolderServer::ServedRequest>& served, RunFigures& figures) {
    std::vector<Span> engineSpans;
    for (const FolderServer::ServedRequest& request : served) {
        if (FromEngine(request)) {
            const std::uint64_t from = RangeStart(request.range);
            engineSpans.push_back({from, from + request.bytes});
            figures.engineBytes += request.bytes;
            ++figures.engineRequests;
        }
    }
    const std::vector<Span> engines = Merged(engineSpans);
    for (const FolderServer::ServedRequest& request : served) {
        if (!FromEngine(request)) {
            const std::uint64_t from = RangeStart(request.range);
            figures.plainBytes += request.bytes;
            figures.plainAgain += CoveredBytes(engines, {from, from + request.bytes});
            if (figures.firstPlainRange.empty() && !request.range.empty()) {
                figures.firstPlainRange = request.range;
            }
        }
    }
}

std::size_t LogLinesWith(const std::string& text) {
    std::ifstream log(ut_GetLogPath());
    std::size_t count = 0;
    for (std::string line; std::getline(log, line);) {
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

// Polls `condition` until it holds; false when `bound` passed first.
template <class Condition> bool WaitUntil(Condition condition, std::chrono::milliseconds bound) {
    const Clock::time_point end = Clock::now() + bound;
    while (!condition()) {
        if (Clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The process's state letter from /proc (R, S, T, Z, ...); 0 when it is gone.
char ProcessState(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const std::size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

// The finished pieces that the part file vouches for, anywhere in the file.
LastRecord ReadLastRecord(const std::string& folder, std::uint64_t size) {
    const std::optional<nwEnginePart> part =
        test_support::EnginePartOf(folder, kFileName, static_cast<std::int64_t>(size));
    if (!part) {
        return {};
    }
    LastRecord last{true, part->vouched, 0, 0};
    if (part->resume) {
        for (const char byte : part->resume->bitfield) {
            last.pieces += static_cast<std::uint64_t>(std::popcount(static_cast<unsigned char>(byte)));
        }
        last.pieceLength = part->resume->pieceLength;
    }
    return last;
}

// Freezes the engine, reads what its part file vouches for, kills it and waits until it is gone.
std::optional<LastRecord> EndEngine(pid_t engine, const std::string& folder, std::uint64_t size) {
    kill(engine, SIGSTOP);
    if (!WaitUntil([engine] { return ProcessState(engine) == 'T'; }, kEngineWait)) {
        std::fprintf(stderr, "the engine %d did not stop\n", engine);
        return std::nullopt;
    }
    const LastRecord last = ReadLastRecord(folder, size);
    kill(engine, SIGKILL);
    if (!WaitUntil([engine] { return EngineChild() != engine; }, kEngineWait)) {
        std::fprintf(stderr, "the engine %d did not end\n", engine);
        return std::nullopt;
    }
    return last;
}

// The names in `folder` other than the downloaded file's, and in its part folder when there is one.
std::vector<std::string> Leftovers(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const std::filesystem::directory_entry& entry :
         std::filesystem::recursive_directory_iterator(folder, error)) {
        const std::string name = std::filesystem::relative(entry.path(), folder).string();
        if (name != kFileName) {
            names.push_back(name);
        }
    }
    return names;
}

// One job of the served file into `folder`, its engines ended as the probe says.
std::optional<RunFigures> RunJob(const Probe& probe, const FolderServer& server, JobEvents& events,
                                 const std::filesystem::path& folder) {
    if (!events.Wait(HIVEMESH_EVENT_ENGINE_READY, HIVEMESH_EVENT_ENGINE_FAILED, "engine start",
                     kEngineWait)) {
        return std::nullopt;
    }
    const std::string folderText = folder.string() + "/";
    HIVEMESH_JOB job = nullptr;
    if (Hivemesh_CreateJob(&job, "probe", "Slow link") != HIVEMESH_OK ||
        Hivemesh_AddJobFile(job, server.url(std::string("/") + kFileName).c_str(), folderText.c_str(),
                            kFileName, static_cast<std::int64_t>(probe.size), 1) != HIVEMESH_OK) {
        std::fprintf(stderr, "library: the job could not be made\n");
        return std::nullopt;
    }
    const std::size_t enginesBefore = LogLinesWith(kOurEngine);
    RunFigures figures;
    const Clock::time_point start = Clock::now();
    if (Hivemesh_StartJob(job, 1) != HIVEMESH_OK) {
        std::fprintf(stderr, "library: Hivemesh_StartJob failed\n");
        return std::nullopt;
    }
    for (long end = 1; end <= probe.ends; ++end) {
        std::optional<pid_t> engine;
        if (!WaitUntil(
                [&] {
                    engine = EngineChild();
                    return engine &&
                           LogLinesWith(kOurEngine) >= enginesBefore + static_cast<std::size_t>(end);
                },
                kEngineWait)) {
            std::fprintf(stderr, "library: no engine took the job for end %ld\n", end);
            return std::nullopt;
        }
        std::this_thread::sleep_for(probe.interval);
        const std::optional<LastRecord> last = EndEngine(*engine, folderText, probe.size);
        if (!last) {
            return std::nullopt;
        }
        figures.last = *last;
    }
    figures.engineSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::chrono::milliseconds bound(60000 + 2000 * probe.size / probe.rate);
    if (!events.Wait(HIVEMESH_EVENT_JOB_COMPLETE, HIVEMESH_EVENT_JOB_ERROR, "completion", bound)) {
        return std::nullopt;
    }
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return figures;
}

// A run from a started library to a finalised one, with a server of its own.
std::optional<RunFigures> Run(const Probe& probe, const std::filesystem::path& folder) {
    const FolderServer server(probe.served, {.bytesPerSecond = probe.rate, .recordRequests = true});
    std::filesystem::create_directories(folder);
    std::optional<RunFigures> figures;
    {
        JobEvents events;
        if (Hivemesh_InitializeEX(events.handle(), nullptr, nullptr) != HIVEMESH_OK) {
            std::fprintf(stderr, "library: Hivemesh_InitializeEX failed\n");
            return std::nullopt;
        }
        figures = RunJob(probe, server, events, folder);
        Hivemesh_Finalize();
    }
    if (!figures) {
        return std::nullopt;
    }
    const DownloadSet set{"slow link", {{kFileName, {}, probe.served / kFileName, probe.size}}, {}};
    if (!HoldsServedBytes(set, folder, "library")) {
        return std::nullopt;
    }
    CountServed(server.served(), *figures);
    figures->leftovers = Leftovers(folder);
    return figures;
}

void PrintRun(int run, const RunFigures& figures) {
    const double mb = 1e6;
    std::printf("run %d: engines sent %.2f MB in %zu requests; at the last end the part file vouched for "
                "%.2f MB from byte 0 and %llu pieces of %u bytes (%s)\n",
                run, static_cast<double>(figures.engineBytes) / mb, figures.engineRequests,
                static_cast<double>(figures.last.prefix) / mb,
                static_cast<unsigned long long>(figures.last.pieces), figures.last.pieceLength,
                figures.last.present ? "read with the engine frozen" : "no part file");
    std::printf("  plain road: first Range \"%s\", fetched %llu bytes, %llu of them sent to the engines "
                "before\n",
                figures.firstPlainRange.c_str(), static_cast<unsigned long long>(figures.plainBytes),
                static_cast<unsigned long long>(figures.plainAgain));
    std::printf("  job %.1f s (last end at %.1f s); left in the download folder:", figures.seconds,
                figures.engineSeconds);
    for (const std::string& name : figures.leftovers) {
        std::printf(" %s", name.c_str());
    }
    std::printf("%s\n", figures.leftovers.empty() ? " nothing" : "");
    std::fflush(stdout);
}

void PrintFigures(const std::vector<RunFigures>& runs) {
    const std::vector<std::pair<const char*, double (*)(const RunFigures&)>> columns = {
        {"engines sent (MB)", [](const RunFigures& f) { return static_cast<double>(f.engineBytes) / 1e6; }},
        {"vouched from byte 0 (MB)",
         [](const RunFigures& f) { return static_cast<double>(f.last.prefix) / 1e6; }},
        {"plain road fetched (MB)",
         [](const RunFigures& f) { return static_cast<double>(f.plainBytes) / 1e6; }},
        {"of it sent before (MB)",
         [](const RunFigures& f) { return static_cast<double>(f.plainAgain) / 1e6; }},
        {"job (s)", [](const RunFigures& f) { return f.seconds; }},
    };
    for (const auto& [label, value] : columns) {
        std::vector<double> values;
        for (const RunFigures& run : runs) {
            values.push_back(value(run));
        }
        const Figures figures = FiguresOf(values);
        std::printf("%-26s min %9.3f   median %9.3f   max %9.3f\n", label, figures.min, figures.median,
                    figures.max);
    }
}

} // namespace

int main(int argc, char** argv) {
    // Each value is 0 (-1 for the interval, which may be 0) when it is not a number in its range.
    const std::optional<ProbeOptions> options =
        ProbeOptions::Parse(argc, argv, {"--mib", "--rate", "--ends", "--interval-ms", "--runs"});
    const auto number = [&options](const char* name, long fallback, long lowest, long highest, long wrong) {
        return options ? options->Number(name, fallback, lowest, highest).value_or(wrong) : wrong;
    };
    const long mib = number("--mib", 64, 1, 4096, 0);
    const long rate = number("--rate", 131072, 1024, 1L << 30, 0);
    const long ends = number("--ends", 6, 1, 100, 0);
    const long interval = number("--interval-ms", 5000, 0, 3600000, -1);
    const long runs = number("--runs", 1, 1, 100, 0);
    if (mib == 0 || rate == 0 || ends == 0 || interval < 0 || runs == 0) {
        std::fprintf(stderr,
                     "usage: %s [--mib <MiB>] [--rate <bytes/s>] [--ends <count>] [--interval-ms <ms>] "
                     "[--runs <count>]\n",
                     argv[0]);
        return 2;
    }
    const LibraryHome home;

    Probe probe{static_cast<std::uint64_t>(mib) * kMiB, static_cast<std::uint64_t>(rate), ends,
                std::chrono::milliseconds(interval), home.root() / "served"};
    std::filesystem::create_directories(probe.served);
    if (!WriteSourceFile(probe.served / kFileName, 0, probe.size)) {
        std::fprintf(stderr, "cannot write the served file\n");
        return 1;
    }
    std::printf("%ld MiB at %ld bytes/s a connection, the engine ended %ld times, %ld ms after it took the "
                "job\n",
                mib, rate, ends, interval);
    std::fflush(stdout);
    std::vector<RunFigures> figures;
    for (int run = 1; run <= runs; ++run) {
        const std::optional<RunFigures> result = Run(probe, home.root() / ("run" + std::to_string(run)));
        if (!result) {
            return 1;
        }
        PrintRun(run, *result);
        figures.push_back(*result);
    }
    if (figures.size() > 1) {
        PrintFigures(figures);
    }
    return 0;
}
