#pragma once

#include "bench/download_set.h"

#include <chrono>
#include <cstdint>
#include <filesystem>

// One timed download of the benchmark. Every run writes files that must not exist yet (the library
// and the engine would resume a file they find). Failures are printed to stderr and leave `ok` false.

struct DownloadRun {
    bool ok = false;
    std::chrono::duration<double> elapsed{};
};

// The road a library run takes.
enum class LibraryRoad {
    PlainHttp, // no engine road (an empty engine factory): the library's own HTTP requests
    Engine,    // the download engine program, installed beforehand (tests/support/installed_engine.h)
};

struct LibraryRun : DownloadRun {
    std::uint64_t residentBeforeKiB = 0; // resident size of this process when the download started
    std::uint64_t peakKiB = 0;           // peak resident size of this process during the download
    std::uint64_t enginePeakKiB = 0;     // on the engine road: the engine process's peak resident size
};

// Through the Hivemesh_ functions as the application drives them: one job of every file of `set` (each
// with its mirrors) into `folder`, timed from Hivemesh_StartJob to the job-complete event. The library is
// started before and finalised after, outside the time; on the engine road the time starts once the
// engine is ready (event 520), and the engine's peak is read just before the library ends it. Fails on a
// job error (also a job that left the engine road), an engine that did not start, or when the set's bound
// passes first.
LibraryRun DownloadWithLibrary(LibraryRoad road, const DownloadSet& set, const std::filesystem::path& folder);
