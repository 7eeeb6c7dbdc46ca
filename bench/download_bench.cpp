// Downloads one large file from a loopback HTTP server twice: once through the library's plain-HTTP road
// (the Hivemesh_ functions, as the application drives them) and once with the curl command line, then
// prints both wall times, their ratio and the library's peak resident memory.
//
// Usage: download_bench [--size <bytes>[K|M|G]]   (default 1G; the suffixes are powers of 1024)

#include "hivemesh/engine/hivemesh.h"
#include "port/network_state.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/recording_target.h"
#include "tests/support/temp_home.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::size_t kChunk = kMiB;

// The download runs on loopback only, so it should not depend on whether this machine has a network.
class LoopbackOnlyNetwork : public port::NetworkStateSource {
public:
    bool isConnected() override { return true; }
};

// "<digits>" with an optional K, M or G (powers of 1024); nothing for zero, other text or an overflow.
std::optional<std::uint64_t> parseSize(const std::string& text) {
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

// Writes `size` bytes of the loopback server's generated pattern, so that bytes from a wrong offset show.
bool writeSourceFile(const std::filesystem::path& path, std::uint64_t size) {
    std::ofstream file(path, std::ios::binary);
    for (std::uint64_t offset = 0; file && offset < size; offset += kChunk) {
        const std::string bytes = test_support::LoopbackHttpServer::generatedBytes(
            offset, static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - offset)));
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return static_cast<bool>(file.flush());
}

bool sameContent(const std::filesystem::path& left, const std::filesystem::path& right) {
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

// A line of /proc/self/status ("VmHWM:", "VmRSS:") in KiB, or 0 when it cannot be read.
std::uint64_t statusKiB(const std::string& key) {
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
void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct LibraryRun {
    bool ok = false;
    Seconds elapsed{};
    std::uint64_t peakKiB = 0;
};

// Waits for the job to complete; false on a job error or when `bound` passes first.
bool waitForJobComplete(test_support::RecordingTarget& target, std::chrono::milliseconds bound) {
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
        if (std::find(codes.begin(), codes.end(), HIVEMESH_EVENT_JOB_ERROR) != codes.end()) {
            std::fprintf(stderr, "library: the job reported an error\n");
            return false;
        }
        if (std::find(codes.begin(), codes.end(), HIVEMESH_EVENT_JOB_COMPLETE) != codes.end()) {
            return true;
        }
    }
}

LibraryRun downloadWithLibrary(const std::string& url, const std::filesystem::path& folder,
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
        const Clock::time_point start = Clock::now();
        if (Hivemesh_StartJob(job, 1) != HIVEMESH_OK) {
            std::fprintf(stderr, "library: Hivemesh_StartJob failed\n");
        } else {
            run.ok = waitForJobComplete(target, bound);
            run.elapsed = Clock::now() - start;
            run.peakKiB = statusKiB("VmHWM:");
        }
    }
    Hivemesh_Finalize();
    return run;
}

struct CurlRun {
    bool ok = false;
    Seconds elapsed{};
};

CurlRun downloadWithCurl(const std::string& url, const std::filesystem::path& file) {
    CurlRun run;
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

bool hasSize(const std::filesystem::path& file, std::uint64_t size, const char* who) {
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

double mib(std::uint64_t bytes) {
    return static_cast<double>(bytes) / kMiB;
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t size = 1024 * kMiB;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 2 && arguments[0] == "--size" && parseSize(arguments[1])) {
        size = *parseSize(arguments[1]);
    } else if (!arguments.empty()) {
        std::fprintf(stderr, "usage: download_bench [--size <bytes>[K|M|G]]\n");
        return 2;
    }

    // HOME and the XDG folders point into a temporary folder (removed at the end): the library's log and
    // every file of the run stay there.
    test_support::TempHome home;
    LoopbackOnlyNetwork network;
    port::setNetworkStateSourceForTesting(&network);

    const std::filesystem::path source = home.root() / "served.bin";
    const std::filesystem::path libraryFolder = home.root() / "library";
    const std::filesystem::path curlFile = home.root() / "curl" / "download.bin";
    std::filesystem::create_directories(curlFile.parent_path());
    if (!writeSourceFile(source, size)) {
        std::fprintf(stderr, "cannot write the served file %s\n", source.c_str());
        return 1;
    }
    // Both runs start with the served file in the page cache and no dirty pages left over.
    sync();

    test_support::LoopbackHttpServer server;
    server.addFile("/download.bin", source);
    const std::string url = server.url("/download.bin");
    // Generous: at least 1 MiB/s, plus a minute for the start.
    const std::chrono::milliseconds bound{60000 + size / kMiB * 1000};

    resetPeakResident();
    const std::uint64_t baselineKiB = statusKiB("VmRSS:");
    const LibraryRun library = downloadWithLibrary(url, libraryFolder, "download.bin", size, bound);
    const std::filesystem::path libraryFile = libraryFolder / "download.bin";
    if (!library.ok || !hasSize(libraryFile, size, "library")) {
        return 1;
    }
    if (!sameContent(libraryFile, source)) {
        std::fprintf(stderr, "library: the file differs from the served bytes\n");
        return 1;
    }
    sync();

    const CurlRun curl = downloadWithCurl(url, curlFile);
    if (!curl.ok || !hasSize(curlFile, size, "curl")) {
        return 1;
    }

    const double librarySeconds = library.elapsed.count();
    const double curlSeconds = curl.elapsed.count();
    std::printf("file size:          %llu bytes (%.1f MiB), served from %s\n",
                static_cast<unsigned long long>(size), mib(size), url.c_str());
    std::printf("library:            %.3f s (%.1f MiB/s), content checked\n", librarySeconds,
                mib(size) / librarySeconds);
    std::printf("curl:               %.3f s (%.1f MiB/s)\n", curlSeconds, mib(size) / curlSeconds);
    std::printf("ratio library/curl: %.3f\n", librarySeconds / curlSeconds);
    std::printf("library peak RSS:   %.1f MiB (VmHWM of this process; %.1f MiB before the download)\n",
                static_cast<double>(library.peakKiB) / 1024, static_cast<double>(baselineKiB) / 1024);
    return 0;
}
