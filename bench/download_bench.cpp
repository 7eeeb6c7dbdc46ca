// Downloads one large file from a loopback HTTP server through the library's plain-HTTP road (the
// Hivemesh_ functions, as the application drives them) and with the curl command line, in several rounds
// that alternate which of the two goes first, then prints each round and the smallest, median and largest
// wall time of each tool, of the ratio library/curl and of the library's peak resident memory.
//
// Usage: download_bench [--size <bytes>[K|M|G]] [--rounds <count>]
//        (default 1G and 5 rounds; the suffixes are powers of 1024)

#include "bench/download_runs.h"
#include "bench/figures.h"
#include "port/network_state.h"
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

struct Round {
    double librarySeconds = 0;
    double curlSeconds = 0;
    double peakMiB = 0;
    double residentBeforeMiB = 0;
};

// One run of each tool into fresh files, in the order given; the library's file is checked against the
// served bytes. Nothing on failure.
std::optional<Round> RunRound(const Options& options, const std::string& url,
                              const std::filesystem::path& source, const std::filesystem::path& work,
                              bool libraryFirst) {
    const std::filesystem::path libraryFolder = work / "library";
    const std::filesystem::path libraryFile = libraryFolder / "download.bin";
    const std::filesystem::path curlFile = work / "curl.bin";
    // Generous: at least 1 MiB/s, plus a minute for the start.
    const std::chrono::milliseconds bound{60000 + options.size / kMiB * 1000};

    LibraryRun library;
    DownloadRun curl;
    for (int turn = 0; turn < 2; ++turn) {
        // Each run starts alike: its file from the round before removed just now, and no dirty pages
        // left over from the run before it.
        const bool libraryTurn = (turn == 0) == libraryFirst;
        std::filesystem::remove(libraryTurn ? libraryFile : curlFile);
        sync();
        if (libraryTurn) {
            library = DownloadWithLibrary(url, libraryFolder, libraryFile.filename(), options.size, bound);
        } else {
            curl = DownloadWithCurl(url, curlFile);
        }
    }
    if (!library.ok || !curl.ok || !HasSize(libraryFile, options.size, "library") ||
        !HasSize(curlFile, options.size, "curl")) {
        return std::nullopt;
    }
    if (!SameContent(libraryFile, source)) {
        std::fprintf(stderr, "library: the file differs from the served bytes\n");
        return std::nullopt;
    }
    return Round{library.elapsed.count(), curl.elapsed.count(), static_cast<double>(library.peakKiB) / 1024,
                 static_cast<double>(library.residentBeforeKiB) / 1024};
}

void PrintFigures(const char* label, const std::vector<double>& values, const char* unit) {
    const Figures figures = FiguresOf(values);
    std::printf("%-20s min %8.3f   median %8.3f   max %8.3f %s\n", label, figures.min, figures.median,
                figures.max, unit);
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Options> parsed = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed) {
        std::fprintf(stderr, "usage: download_bench [--size <bytes>[K|M|G]] [--rounds <count>]\n");
        return 2;
    }
    const Options& options = *parsed;

    // HOME and the XDG folders point into a temporary folder (removed at the end): the library's log and
    // every file of the run stay there.
    test_support::TempHome home;
    LoopbackOnlyNetwork network;
    port::setNetworkStateSourceForTesting(&network);

    const std::filesystem::path source = home.root() / "served.bin";
    if (!WriteSourceFile(source, options.size)) {
        std::fprintf(stderr, "cannot write the served file %s\n", source.c_str());
        return 1;
    }
    test_support::LoopbackHttpServer server;
    server.addFile("/download.bin", source);
    const std::string url = server.url("/download.bin");

    std::printf("file size: %llu bytes (%.1f MiB), served from %s; %d rounds; %ld processors online\n",
                static_cast<unsigned long long>(options.size), Mib(static_cast<double>(options.size)),
                url.c_str(), options.rounds, sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("load average before: %s\n", LoadAverage().c_str());
    std::vector<double> librarySeconds, curlSeconds, ratios, peaks;
    for (int round = 0; round < options.rounds; ++round) {
        const bool libraryFirst = round % 2 == 0;
        const std::optional<Round> result = RunRound(options, url, source, home.root(), libraryFirst);
        if (!result) {
            return 1;
        }
        librarySeconds.push_back(result->librarySeconds);
        curlSeconds.push_back(result->curlSeconds);
        ratios.push_back(result->librarySeconds / result->curlSeconds);
        peaks.push_back(result->peakMiB);
        std::printf("round %d (%s first): library %.3f s (%.1f MiB/s), curl %.3f s (%.1f MiB/s), ratio %.3f, "
                    "library peak RSS %.1f MiB (%.1f MiB before)\n",
                    round + 1, libraryFirst ? "library" : "curl", result->librarySeconds,
                    Mib(static_cast<double>(options.size)) / result->librarySeconds, result->curlSeconds,
                    Mib(static_cast<double>(options.size)) / result->curlSeconds, ratios.back(),
                    result->peakMiB, result->residentBeforeMiB);
    }
    std::printf("load average after:  %s\n", LoadAverage().c_str());
    PrintFigures("library", librarySeconds, "s");
    PrintFigures("curl", curlSeconds, "s");
    PrintFigures("ratio library/curl", ratios, "");
    PrintFigures("library peak RSS", peaks, "MiB");
    return 0;
}
