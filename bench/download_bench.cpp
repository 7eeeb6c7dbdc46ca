// Downloads the same files through the library and with command-line downloaders, in several rounds that
// rotate which run goes first, each run from the same state of the machine, then prints each round and
// the smallest, median and largest wall time of each, of the ratios between them, of the peak resident
// memory and of the connections and requests the servers saw. The servers keep connections alive, as
// content servers do. The sets (bench/bench_options.h has the options):
//
//   1. file: one large file (--size, default 1G) from the loopback HTTP server: the library over the
//      download engine, the library over plain HTTP (no engine road), curl, curl followed by an fsync of
//      the file, and aria2c with the engine's options in aria2's choice of pieces and in order;
//   2. latency: a --latency-size file (default 256M) from the loopback server through a relay that delays
//      each direction by --latency (default 15 ms) and makes each new connection pay a handshake and a
//      slow start (bench/latency_relay.h): the library over the engine, aria2c in both orders, and curl;
//   3. mirrors: a --limited-size file (default 64M) from four mirrors (127.0.0.1 to 127.0.0.4), each
//      connection held over its whole life to --limit-rate bytes per second (default 8M): the library with
//      the four mirror URLs over the engine and over plain HTTP, and curl on one connection to the first;
//   4. many: for each --many <count>x<size> (default 1000x1M and 10000x10K), one job of that many files,
//      each its own URL on the loopback server: the library over the engine and over plain HTTP, curl on
//      the list, and aria2c on the list when it is on PATH.
//
// Usage: bench/bench_options.h (printed for an option it does not know).

#include "bench/bench_options.h"
#include "bench/child_process.h"
#include "bench/folder_server.h"
#include "bench/fresh_start.h"
#include "bench/latency_relay.h"
#include "bench/library_home.h"
#include "bench/peer_runs.h"
#include "bench/rounds.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// What every set shares: the options, the folder the runs write in, the folder of the served files (in
// it) with its loopback server, and the state each run starts from.
struct Bench {
    const BenchOptions& options;
    std::filesystem::path work;
    std::filesystem::path served;
    FolderServer& server;
    FreshStart fresh;
};

// Generous: at least `slowest` bytes per second, a minute for the starts, and three seconds a file (the
// engine has taken about one a file).
std::chrono::milliseconds BoundFor(std::uint64_t bytes, std::size_t files, std::uint64_t slowest) {
    return std::chrono::milliseconds(60000 + bytes * 1000 / slowest + files * 3000);
}

// The contenders that download one large file, and their ratios.
const std::vector<Contender> kOneFileContenders = {Contender::Engine, Contender::Plain,
                                                   Contender::Curl,   Contender::CurlFsync,
                                                   Contender::Aria2c, Contender::Aria2cInorder};
const std::vector<Ratio> kOneFileRatios = {{Contender::Engine, Contender::Curl},
                                           {Contender::Plain, Contender::Curl},
                                           {Contender::Engine, Contender::CurlFsync},
                                           {Contender::Engine, Contender::Aria2c},
                                           {Contender::Engine, Contender::Aria2cInorder}};

// The contenders of `wanted` that run here: not left out, and with their program on PATH (the benchmark
// installs nothing; a missing one is named).
std::vector<Contender> Present(const std::vector<Contender>& wanted, const BenchOptions& options) {
    std::vector<Contender> present;
    for (const Contender contender : wanted) {
        const char* program = ProgramOf(contender);
        if (options.leftOut.contains(contender)) {
            continue;
        }
        if (program != nullptr && !OnPath(program)) {
            std::printf("%s is not on PATH: %s is left out\n", program, NameOf(contender));
            continue;
        }
        present.push_back(contender);
    }
    return present;
}

bool RunSet(Bench& bench, const DownloadSet& set, const std::vector<Contender>& wanted,
            const std::vector<Ratio>& ratios) {
    const std::vector<Contender> contenders = Present(wanted, bench.options);
    if (contenders.empty()) {
        std::printf("\n%s: every contender is left out\n", set.title.c_str());
        return true;
    }
    return RunRounds(set, contenders, ratios, {bench.options.firstRound - 1, bench.options.rounds},
                     bench.work, bench.fresh);
}

// The loopback server's counts, for a set it serves.
std::function<ServedCounts()> CountsOf(const FolderServer& server) {
    return [&server] { return server.counts(); };
}

bool RunFileSet(Bench& bench) {
    const std::uint64_t size = bench.options.size;
    const std::filesystem::path source = bench.served / "download.bin";
    if (!WriteSourceFile(source, 0, size)) {
        std::fprintf(stderr, "cannot write the served file %s\n", source.c_str());
        return false;
    }
    const DownloadSet set{"Loopback HTTP server, one file",
                          {{"download.bin", {bench.server.url("/download.bin")}, source, size}},
                          BoundFor(size, 1, kMiB),
                          CountsOf(bench.server)};
    const bool ran = RunSet(bench, set, kOneFileContenders, kOneFileRatios);
    std::filesystem::remove(source); // room for the next set
    return ran;
}

bool RunLatencySet(Bench& bench) {
    const std::uint64_t size = bench.options.latencySize;
    const LinkModel link{bench.options.latency, bench.options.windowCap};
    const std::filesystem::path source = bench.served / "far.bin";
    if (!WriteSourceFile(source, 0, size)) {
        std::fprintf(stderr, "cannot write the served file %s\n", source.c_str());
        return false;
    }
    const LatencyRelay relay(bench.server.port(), link);
    const DownloadSet set{"Loopback HTTP server through a link of " +
                              std::to_string(bench.options.latency.count()) + " ms each way (window up to " +
                              std::to_string(link.windowCap) + " bytes), one file",
                          {{"far.bin", {relay.url("/far.bin")}, source, size}},
                          BoundFor(size, 1, kMiB),
                          CountsOf(bench.server)};
    const bool ran =
        RunSet(bench, set, {Contender::Engine, Contender::Aria2c, Contender::Aria2cInorder, Contender::Curl},
               {{Contender::Engine, Contender::Aria2c},
                {Contender::Engine, Contender::Aria2cInorder},
                {Contender::Engine, Contender::Curl}});
    std::filesystem::remove(source); // room for the next set
    return ran;
}

bool RunMirrorSet(Bench& bench) {
    const std::uint64_t size = bench.options.limitedSize;
    const std::uint64_t rate = bench.options.limitRate;
    const std::filesystem::path root = bench.work / "limited-root";
    std::filesystem::create_directories(root);
    const std::filesystem::path source = root / "limited.bin";
    if (!WriteSourceFile(source, 0, size)) {
        std::fprintf(stderr, "cannot write the served file %s\n", source.c_str());
        return false;
    }
    const FolderServer mirrors(root, {.hosts = 4, .bytesPerSecond = rate});
    const DownloadSet set{"4 mirror hosts, each connection held to " + std::to_string(rate) + " bytes/s",
                          {{"limited.bin", mirrors.urls("/limited.bin"), source, size}},
                          BoundFor(size, 1, std::min(kMiB, rate / 2 + 1)),
                          CountsOf(mirrors)};
    const bool ran = RunSet(bench, set, {Contender::Engine, Contender::Plain, Contender::Curl},
                            {{Contender::Engine, Contender::Curl}, {Contender::Plain, Contender::Curl}});
    std::filesystem::remove(source);
    return ran;
}

// The folder below the served one that holds the sources of a many-files set.
constexpr char kManySources[] = "many";

// `many.count` source files of `many.size` bytes, each with bytes of its own, served as
// /many/f<number>.bin.
std::optional<DownloadSet> MakeManySet(Bench& bench, const ManyFiles& many) {
    DownloadSet set{"Loopback HTTP server, one job of " + std::to_string(many.count) + " files of " +
                        std::to_string(many.size) + " bytes",
                    {},
                    BoundFor(many.count * many.size, many.count, kMiB),
                    CountsOf(bench.server)};
    std::filesystem::create_directories(bench.served / kManySources);
    const std::size_t digits = std::to_string(many.count).size();
    for (std::uint64_t index = 0; index < many.count; ++index) {
        const std::string number = std::to_string(index + 1);
        const std::string name = "f" + std::string(digits - number.size(), '0') + number + ".bin";
        const std::filesystem::path source = bench.served / kManySources / name;
        if (!WriteSourceFile(source, index * many.size, many.size)) {
            std::fprintf(stderr, "cannot write the served file %s\n", source.c_str());
            return std::nullopt;
        }
        set.files.push_back(
            {name, {bench.server.url("/" + std::string(kManySources) + "/" + name)}, source, many.size});
    }
    return set;
}

bool RunManySet(Bench& bench, const ManyFiles& many) {
    const std::optional<DownloadSet> set = MakeManySet(bench, many);
    const bool ran =
        set && RunSet(bench, *set, {Contender::Engine, Contender::Plain, Contender::Curl, Contender::Aria2c},
                      {{Contender::Engine, Contender::Aria2c},
                       {Contender::Engine, Contender::Curl},
                       {Contender::Plain, Contender::Curl}});
    std::error_code ignored;
    std::filesystem::remove_all(bench.served / kManySources, ignored); // room for the next set
    return ran;
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<BenchOptions> parsed =
        ParseBenchOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed) {
        std::fprintf(stderr, "%s", kBenchUsage);
        return 2;
    }
    const BenchOptions& options = *parsed;

    const LibraryHome home;
    std::printf("%ld processors online\ncurl:   %s\naria2c: %s\n        (aria2c-inorder adds "
                "--stream-piece-selector=inorder)\n",
                sysconf(_SC_NPROCESSORS_ONLN), CurlCommandLine().c_str(),
                Aria2cCommandLine(PieceOrder::Aria2s).c_str());

    const std::filesystem::path served = home.root() / "served";
    std::filesystem::create_directories(served);
    FolderServer folderServer(served);
    Bench bench{options, home.root(), served, folderServer, {}};
    if (options.sets.contains(BenchSet::File) && !RunFileSet(bench)) {
        return 1;
    }
    if (options.sets.contains(BenchSet::Latency) && !RunLatencySet(bench)) {
        return 1;
    }
    if (options.sets.contains(BenchSet::Mirrors) && !RunMirrorSet(bench)) {
        return 1;
    }
    for (const ManyFiles& many :
         options.sets.contains(BenchSet::Many) ? options.many : std::vector<ManyFiles>{}) {
        if (!RunManySet(bench, many)) {
            return 1;
        }
    }
    return 0;
}
