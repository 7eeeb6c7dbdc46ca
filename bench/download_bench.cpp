// Downloads one large file through the library and with the curl command line, in several rounds that
// rotate which run goes first, then prints each round and the smallest, median and largest wall time of
// each, of the ratios to curl and of the peak resident memory:
//
//   1. from the loopback HTTP server: the library over the download engine, the library over plain HTTP
//      (no engine road) and curl, on the same file (--size, default 1G);
//   2. from nginx limiting each connection to --limit-rate bytes per second (default 8M) as four mirrors
//      (127.0.0.1 to 127.0.0.4): the library with the four mirror URLs of a --limited-size file (default 64M)
//      over the engine and over plain HTTP, and curl on one connection to the first. Left out when nginx
//      cannot start.
//
// Usage: download_bench [--size <bytes>] [--rounds <count>] [--limited-size <bytes>] [--limit-rate <bytes>]
//        (sizes with an optional K, M or G, powers of 1024; 5 rounds by default)

#include "bench/download_runs.h"
#include "bench/figures.h"
#include "bench/rate_limited_server.h"
#include "port/network_state.h"
#include "tests/support/installed_engine.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_home.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::size_t kChunk = kMiB;

// The download runs on loopback only, so it should not depend on whether this machine has a network.
class LoopbackOnlyNetwork : public port::NetworkStateSource {
public:
    bool isConnected() override { return true; }
};

struct Options {
    std::uint64_t size = 1024 * kMiB;
    int rounds = 5;
    std::uint64_t limitedSize = 64 * kMiB;
    std::uint64_t limitRate = 8 * kMiB;
};

// "<digits>" with an optional K, M or G (powers of 1024); nothing for zero, other text or an overflow.
std::optional<std::uint64_t> ParseSize(const std::string& text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    const std::string suffix = text.substr(digits);
    std::uint64_t unit = 1;
    if (suffix == "K" || suffix == "k") {
        unit = 1024;
    } else if (suffix == "M" || suffix == "m") {
        unit = kMiB;
    } else if (suffix == "G" || suffix == "g") {
        unit = 1024 * kMiB;
    } else if (!suffix.empty()) {
        return std::nullopt;
    }
    if (digits == 0 || digits > 15) {
        return std::nullopt;
    }
    const std::uint64_t count = std::stoull(text.substr(0, digits));
    if (count == 0 || count > UINT64_MAX / unit) {
        return std::nullopt;
    }
    return count * unit;
}

// A whole number of rounds from 1 to 1000.
std::optional<int> ParseRounds(const std::string& text) {
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const int rounds = std::stoi(text);
    return rounds >= 1 && rounds <= 1000 ? std::optional<int>(rounds) : std::nullopt;
}

std::optional<Options> ParseOptions(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t i = 0; i < arguments.size(); i += 2) {
        if (i + 1 >= arguments.size()) {
            return std::nullopt;
        }
        const std::string& value = arguments[i + 1];
        if (arguments[i] == "--size" && ParseSize(value)) {
            options.size = *ParseSize(value);
        } else if (arguments[i] == "--limited-size" && ParseSize(value)) {
            options.limitedSize = *ParseSize(value);
        } else if (arguments[i] == "--limit-rate" && ParseSize(value)) {
            options.limitRate = *ParseSize(value);
        } else if (arguments[i] == "--rounds" && ParseRounds(value)) {
            options.rounds = *ParseRounds(value);
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// Writes `size` bytes of the loopback server's generated pattern, so that bytes from a wrong offset show.
bool WriteSourceFile(const std::filesystem::path& path, std::uint64_t size) {
    std::ofstream file(path, std::ios::binary);
    for (std::uint64_t offset = 0; file && offset < size; offset += kChunk) {
        const std::string bytes = test_support::LoopbackHttpServer::generatedBytes(
            offset, static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - offset)));
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return static_cast<bool>(file.flush());
}

bool SameContent(const std::filesystem::path& left, const std::filesystem::path& right) {
    std::ifstream a(left, std::ios::binary);
    std::ifstream b(right, std::ios::binary);
    std::vector<char> bufferA(kChunk);
    std::vector<char> bufferB(kChunk);
    while (a && b) {
        a.read(bufferA.data(), static_cast<std::streamsize>(bufferA.size()));
        b.read(bufferB.data(), static_cast<std::streamsize>(bufferB.size()));
        if (a.gcount() != b.gcount() ||
            std::memcmp(bufferA.data(), bufferB.data(), static_cast<std::size_t>(a.gcount())) != 0) {
            return false;
        }
    }
    return a.eof() && b.eof();
}

bool HasSize(const std::filesystem::path& file, std::uint64_t size, const char* who) {
    std::error_code error;
    const std::uint64_t actual = std::filesystem::file_size(file, error);
    if (error || actual != size) {
        std::fprintf(stderr, "%s: the file has %llu bytes, not %llu\n", who,
                     static_cast<unsigned long long>(error ? 0 : actual),
                     static_cast<unsigned long long>(size));
        return false;
    }
    return true;
}

// The load averages of /proc/loadavg (1, 5 and 15 minutes), or "?" when it cannot be read.
std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(file >> one >> five >> fifteen)) {
        return "?";
    }
    return one + " " + five + " " + fifteen;
}

double Mib(double bytes) {
    return bytes / kMiB;
}

// One of the runs that a round compares: the library on a road, or curl (no road).
struct Contender {
    const char* name;
    std::optional<LibraryRoad> road;
};

const Contender kContenders[] = {
    {"engine", LibraryRoad::Engine}, {"plain", LibraryRoad::PlainHttp}, {"curl", {}}};
constexpr std::size_t kCurl = 2;

// What a set of rounds downloads: the served file and its URLs (mirrors; curl takes the first).
struct DownloadSet {
    const char* title;
    std::vector<std::string> urls;
    std::filesystem::path source;
    std::uint64_t size = 0;
    std::chrono::milliseconds bound{}; // generous, for the slowest run
};

struct Measured {
    double seconds = 0;
    double libraryPeakMiB = 0;
    double residentBeforeMiB = 0;
    double enginePeakMiB = 0;
};

std::string UrlList(const std::vector<std::string>& urls) {
    std::string list;
    for (const std::string& url : urls) {
        list += (list.empty() ? "" : "|") + url;
    }
    return list;
}

// One run into a fresh file; the library's file is checked against the served bytes. Nothing on failure.
std::optional<Measured> RunOne(const Contender& contender, const DownloadSet& set,
                               const std::filesystem::path& work) {
    const std::filesystem::path folder = work / contender.name;
    const std::filesystem::path file = folder / "download.bin";
    // Each run starts alike: its file from the round before removed just now, and no dirty pages left over
    // from the run before it.
    std::filesystem::create_directories(folder);
    std::filesystem::remove(file);
    sync();
    Measured measured;
    if (contender.road) {
        const LibraryRun run = DownloadWithLibrary(*contender.road, UrlList(set.urls), folder,
                                                   file.filename(), set.size, set.bound);
        if (!run.ok || !HasSize(file, set.size, contender.name)) {
            return std::nullopt;
        }
        if (!SameContent(file, set.source)) {
            std::fprintf(stderr, "%s: the file differs from the served bytes\n", contender.name);
            return std::nullopt;
        }
        measured = {run.elapsed.count(), static_cast<double>(run.peakKiB) / 1024,
                    static_cast<double>(run.residentBeforeKiB) / 1024,
                    static_cast<double>(run.enginePeakKiB) / 1024};
    } else {
        const DownloadRun run = DownloadWithCurl(set.urls.front(), file);
        if (!run.ok || !HasSize(file, set.size, contender.name)) {
            return std::nullopt;
        }
        measured.seconds = run.elapsed.count();
    }
    return measured;
}

void PrintFigures(const std::string& label, const std::vector<double>& values, const char* unit) {
    const Figures figures = FiguresOf(values);
    std::printf("%-28s min %8.3f   median %8.3f   max %8.3f %s\n", label.c_str(), figures.min, figures.median,
                figures.max, unit);
}

// The rounds of one set; false when a run failed.
bool RunRounds(const DownloadSet& set, int rounds, const std::filesystem::path& work) {
    constexpr std::size_t kCount = std::size(kContenders);
    const double mib = Mib(static_cast<double>(set.size));
    std::printf("\n%s: %llu bytes (%.1f MiB) from %s%s; %d rounds\n", set.title,
                static_cast<unsigned long long>(set.size), mib, set.urls.front().c_str(),
                set.urls.size() > 1 ? " and its mirrors" : "", rounds);
    std::printf("load average before: %s\n", LoadAverage().c_str());
    std::vector<double> seconds[kCount], ratios[kCount], libraryPeaks[kCount], enginePeaks;
    for (int round = 0; round < rounds; ++round) {
        Measured results[kCount];
        std::printf("round %d:", round + 1);
        for (std::size_t turn = 0; turn < kCount; ++turn) {
            const std::size_t index = (static_cast<std::size_t>(round) + turn) % kCount;
            const std::optional<Measured> result = RunOne(kContenders[index], set, work);
            if (!result) {
                std::printf("\n");
                return false;
            }
            results[index] = *result;
        }
        for (std::size_t index = 0; index < kCount; ++index) {
            const Measured& result = results[index];
            seconds[index].push_back(result.seconds);
            ratios[index].push_back(result.seconds / results[kCurl].seconds);
            std::printf(" %s %.3f s (%.1f MiB/s)", kContenders[index].name, result.seconds,
                        mib / result.seconds);
            if (kContenders[index].road) {
                libraryPeaks[index].push_back(result.libraryPeakMiB);
                std::printf(" ratio %.3f, peak RSS %.1f MiB (%.1f before);", ratios[index].back(),
                            result.libraryPeakMiB, result.residentBeforeMiB);
            }
        }
        enginePeaks.push_back(results[0].enginePeakMiB);
        std::printf(" engine process peak RSS %.1f MiB (%s first)\n", results[0].enginePeakMiB,
                    kContenders[static_cast<std::size_t>(round) % kCount].name);
    }
    std::printf("load average after:  %s\n", LoadAverage().c_str());
    for (std::size_t index = 0; index < kCount; ++index) {
        PrintFigures(kContenders[index].name, seconds[index], "s");
    }
    for (std::size_t index = 0; index < kCount; ++index) {
        if (kContenders[index].road) {
            PrintFigures(std::string("ratio ") + kContenders[index].name + "/curl", ratios[index], "");
        }
    }
    for (std::size_t index = 0; index < kCount; ++index) {
        if (kContenders[index].road) {
            PrintFigures(std::string("library peak RSS, ") + kContenders[index].name, libraryPeaks[index],
                         "MiB");
        }
    }
    PrintFigures("engine process peak RSS", enginePeaks, "MiB");
    return true;
}

// Generous: at least `slowest` bytes per second, plus a minute for the starts.
std::chrono::milliseconds BoundFor(std::uint64_t size, std::uint64_t slowest) {
    return std::chrono::milliseconds(60000 + size * 1000 / slowest);
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Options> parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed) {
        std::fprintf(stderr, "usage: download_bench [--size <bytes>[K|M|G]] [--rounds <count>] "
                             "[--limited-size <bytes>[K|M|G]] [--limit-rate <bytes>[K|M|G]]\n");
        return 2;
    }
    const Options& options = *parsed;

    // HOME and the XDG folders point into a temporary folder (removed at the end): the library's log, the
    // installed engine and every file of the run stay there.
    test_support::TempHome home;
    LoopbackOnlyNetwork network;
    port::setNetworkStateSourceForTesting(&network);
    test_support::LoopbackHttpServer server;
    test_support::HermeticLibrary hosts;
    test_support::InstallEngineRoad(hosts, server, LOCAL_ENGINE_PATH, LOCAL_ENGINE_VERSION);
    std::printf("%ld processors online\n", sysconf(_SC_NPROCESSORS_ONLN));

    const std::filesystem::path source = home.root() / "served.bin";
    if (!WriteSourceFile(source, options.size)) {
        std::fprintf(stderr, "cannot write the served file %s\n", source.c_str());
        return 1;
    }
    server.addFile("/download.bin", source);
    const DownloadSet loopback{"Loopback HTTP server",
                               {server.url("/download.bin")},
                               source,
                               options.size,
                               BoundFor(options.size, kMiB)};
    if (!RunRounds(loopback, options.rounds, home.root())) {
        return 1;
    }

    const std::filesystem::path limitedRoot = home.root() / "limited-root";
    std::filesystem::create_directories(limitedRoot);
    const std::filesystem::path limitedSource = limitedRoot / "limited.bin";
    std::filesystem::remove(source); // room for the second set
    if (!WriteSourceFile(limitedSource, options.limitedSize)) {
        std::fprintf(stderr, "cannot write the served file %s\n", limitedSource.c_str());
        return 1;
    }
    const std::unique_ptr<RateLimitedServer> limited =
        RateLimitedServer::Start(limitedRoot, 4, options.limitRate);
    if (!limited) {
        std::printf("\nnginx did not start: no rounds against the rate-limited server\n");
        return 0;
    }
    const std::string title =
        "nginx, limit_rate " + std::to_string(options.limitRate) + " bytes/s, 4 mirror hosts";
    const DownloadSet mirrors{title.c_str(), limited->Urls("/limited.bin"), limitedSource,
                              options.limitedSize,
                              BoundFor(options.limitedSize, std::min(kMiB, options.limitRate / 2 + 1))};
    return RunRounds(mirrors, options.rounds, home.root()) ? 0 : 1;
}
