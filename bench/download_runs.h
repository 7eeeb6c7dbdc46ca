#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

// One timed download of the benchmark. Both runs write into a file that must not exist yet (the library
// would resume a file it finds). Failures are printed to stderr and leave `ok` false.

struct DownloadRun {
    bool ok = false;
    std::chrono::duration<double> elapsed{};
};

struct LibraryRun : DownloadRun {
    std::uint64_t residentBeforeKiB = 0; // resident size of this process when the download started
    std::uint64_t peakKiB = 0;           // peak resident size of this process during the download
};

// Through the Hivemesh_ functions as the application drives them: a job of one file of `size` bytes into
// `folder`, timed from Hivemesh_StartJob to the job-complete event; the library is started before and
// finalised after, outside the time. Fails on a job error or when `bound` passes first.
LibraryRun DownloadWithLibrary(const std::string& url, const std::filesystem::path& folder,
                               const std::string& fileName, std::uint64_t size,
                               std::chrono::milliseconds bound);

// With `curl -s -o <file> <url>` (curl from PATH), timed from the start of the process to its end.
DownloadRun DownloadWithCurl(const std::string& url, const std::filesystem::path& file);
