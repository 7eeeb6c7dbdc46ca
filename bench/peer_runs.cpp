/*
 * Builds the argument vectors of curl and aria2c, runs each as one child process over a list file
 * written next to the download folder, and times the run. Each Download function first writes the
 * list: curl's quoted config file, or aria2c's unquoted input file. TimePeer then starts the
 * program, waits for its exit and runs an after-step inside the timed span, which for curl may
 * fsync every downloaded file. A list that cannot be written returns a value-initialized
 * DownloadRun before anything is started. The CommandLine functions reuse the same builders with a
 * "<list>" placeholder, so the printed command matches the one that runs.
 */
#include "bench/peer_runs.h"

#include "bench/child_process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::string> kCurlOptions = {
    "-s", "--no-progress-meter", "--parallel", "--parallel-immediate", "--parallel-max", "16"};

const std::vector<std::string> kAria2cOptions = {
    "--no-conf",
    "--no-netrc",
    "--quiet",
    "--max-concurrent-downloads=16",
    "--split=8",
    "--max-connection-per-server=8",
    "--min-split-size=1M",
    "--piece-length=1M",
    "--file-allocation=none",
    "--disk-cache=0",
    "--max-download-result=64",
    "--continue=true",
    "--auto-file-renaming=false",
    "--allow-overwrite=false",
    "--follow-torrent=false",
    "--follow-metalink=false",
};

// -K makes curl read the list as a config file, so each url/output pair becomes one transfer of
// the single process.
std::vector<std::string> CurlArguments(const std::string& list) {
    std::vector<std::string> arguments{"curl"};
    arguments.insert(arguments.end(), kCurlOptions.begin(), kCurlOptions.end());
    arguments.insert(arguments.end(), {"-K", list});
    return arguments;
}

// The in-order selector is added only for PieceOrder::InOrder; Aria2s leaves aria2c's own piece
// choice.
std::vector<std::string> Aria2cArguments(const std::string& list, PieceOrder order) {
    std::vector<std::string> arguments{"aria2c"};
    arguments.insert(arguments.end(), kAria2cOptions.begin(), kAria2cOptions.end());
    if (order == PieceOrder::InOrder) {
        arguments.push_back("--stream-piece-selector=inorder");
    }
    arguments.push_back("--input-file=" + list);
    return arguments;
}

// Joins with single spaces and no quoting, e.g. {"curl", "-s"} gives "curl -s"; the text is only
// shown, never run.
std::string Joined(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        line += (line.empty() ? "" : " ") + argument;
    }
    return line;
}

// A value of curl's configuration file: in double quotes, with a backslash before a backslash or a quote
// and newlines written as \n.
std::string CurlQuoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            quoted += '\\';
        }
        quoted += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return quoted + "\"";
}

// The list sits beside the folder rather than in it: for folder /x/run it is /x/run.list.
std::string ListPath(const std::filesystem::path& folder) {
    return folder.string() + ".list";
}

// Only each file's first URL is used; a stream that failed to open stays failed, so the flush
// result also reports an unopened list.
bool WriteCurlList(const DownloadSet& set, const std::filesystem::path& folder) {
    std::ofstream list(ListPath(folder));
    for (const ServedFile& file : set.files) {
        list << "url = " << CurlQuoted(file.urls.front())
             << "\noutput = " << CurlQuoted((folder / file.name).string()) << "\n";
    }
    return static_cast<bool>(list.flush());
}

// aria2c's input file has no quoting: a line per URL, its options on the indented lines after it, so a
// newline in a folder or a name would start another entry.
bool WriteAria2cList(const DownloadSet& set, const std::filesystem::path& folder) {
    std::ofstream list(ListPath(folder));
    for (const ServedFile& file : set.files) {
        const std::string entry = file.urls.front() + "\n dir=" + folder.string() + "\n out=" + file.name;
        // Exactly two newlines means only the ones this entry added; any other count, or a
        // carriage return, means the URL, folder or name carried a line break.
        if (entry.find('\r') != std::string::npos || std::count(entry.begin(), entry.end(), '\n') != 2) {
            std::fprintf(stderr, "aria2c: a URL, folder or name with a line break cannot go in its list\n");
            return false;
        }
        list << entry << "\n";
    }
    return static_cast<bool>(list.flush());
}

// Opens each file read-only only to fsync it; the descriptor is closed whether or not fsync
// worked, and the first failure ends the loop with false.
bool FsyncEach(const DownloadSet& set, const std::filesystem::path& folder) {
    for (const ServedFile& file : set.files) {
        const std::filesystem::path path = folder / file.name;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && fsync(fd) == 0;
        if (fd >= 0) {
            close(fd);
        }
        if (!synced) {
            std::fprintf(stderr, "curl+fsync: cannot fsync %s\n", path.c_str());
            return false;
        }
    }
    return true;
}

// Runs a peer on its list, timed from its start to its end and then through `after`.
template <typename After>
DownloadRun TimePeer(const std::vector<std::string>& arguments, const char* who, After after) {
    DownloadRun run;
    // The clock starts before the process starts, so process start-up counts while list writing
    // does not.
    const Clock::time_point start = Clock::now();
    const pid_t child = StartProgram(arguments);
    // Short-circuits: `after` runs only when the child started and WaitForExit returned true, so a
    // failed download skips the fsync; the elapsed time is taken either way.
    run.ok = child > 0 && WaitForExit(child, who) && after();
    run.elapsed = Clock::now() - start;
    return run;
}

} // namespace

DownloadRun DownloadWithCurl(const DownloadSet& set, const std::filesystem::path& folder, bool fsyncEach) {
    if (!WriteCurlList(set, folder)) {
        std::fprintf(stderr, "curl: cannot write its list %s\n", ListPath(folder).c_str());
        return {};
    }
    // Capturing by reference holds because TimePeer calls the lambda before it returns; without
    // fsyncEach the lambda returns true and adds no work.
    return TimePeer(CurlArguments(ListPath(folder)), fsyncEach ? "curl+fsync" : "curl",
                    [&] { return !fsyncEach || FsyncEach(set, folder); });
}

DownloadRun DownloadWithAria2c(const DownloadSet& set, const std::filesystem::path& folder,
                               PieceOrder order) {
    if (!WriteAria2cList(set, folder)) {
        std::fprintf(stderr, "aria2c: cannot write its list %s\n", ListPath(folder).c_str());
        return {};
    }
    return TimePeer(Aria2cArguments(ListPath(folder), order), "aria2c", [] { return true; });
}

std::string CurlCommandLine() {
    // The placeholder stands where the list path goes, so the line shows the options without a
    // run's path.
    return Joined(CurlArguments("<list>"));
}

std::string Aria2cCommandLine(PieceOrder order) {
    return Joined(Aria2cArguments("<list>", order));
}
