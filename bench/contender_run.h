#pragma once

#include "bench/contender.h"
#include "bench/download_set.h"

#include <filesystem>
#include <optional>

// What one run of a contender measured.
struct Measured {
    double seconds = 0;
    double libraryPeakMiB = 0;    // the library's runs: this process's peak resident size in the run
    double residentBeforeMiB = 0; // the library's runs: this process's resident size at the start
    double enginePeakMiB = 0;     // the engine's runs: the engine process's peak resident size
    ServedCounts served;          // what the set's servers saw in the run
};

// Whether a contender's runs go through the library (and so have its memory figures).
bool RunsTheLibrary(Contender contender);

// Downloads every file of the set with the contender into `folder` (empty), then checks each file's size
// and bytes against its source. Nothing when the run or the check failed (the reason on stderr).
std::optional<Measured> RunContender(Contender contender, const DownloadSet& set,
                                     const std::filesystem::path& folder);
