#pragma once

#include "bench/contender.h"
#include "bench/download_set.h"
#include "bench/fresh_start.h"

#include <filesystem>
#include <vector>

// A ratio of two contenders' wall times, taken round by round.
struct Ratio {
    Contender numerator;
    Contender denominator;
};

// Which rounds run: `count` of them from the one numbered `first` (0 for the first of a series).
struct RoundSpan {
    int first = 0;
    int count = 0;
};

// The rounds of one set. Each round runs every contender once, in an order that rotates from round to
// round so that none always meets a warmer or a busier machine; each run starts from `fresh` in a folder
// of its own under `work` (removed after its files were checked). Prints each round (times, throughput,
// the ratios among `contenders`, the library's and the engine's peak memory, the connections and requests
// the set's servers saw in each run, per GiB for one file and per file for several, the machine's load at
// its end), the machine's load before and after the rounds, and the smallest, median and largest of each
// figure. False when a run failed.
bool RunRounds(const DownloadSet& set, const std::vector<Contender>& contenders,
               const std::vector<Ratio>& ratios, RoundSpan rounds, const std::filesystem::path& work,
               FreshStart& fresh);
