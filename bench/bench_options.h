#pragma once

#include "bench/contender.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The command line of download_bench. Sizes take an optional K, M or G (powers of 1024).
//
//   --size <bytes>              the loopback file (default 1G)
//   --limited-size <bytes>      the file of the rate-limited mirrors (default 64M)
//   --limit-rate <bytes>        each mirror connection's cap in bytes per second (default 8M)
//   --latency <ms>[ms]          each direction's delay on the link of the latency set (default 15ms; 0 is
//                               allowed, to see what the relay costs by itself)
//   --latency-size <bytes>      the file of the latency set (default 256M)
//   --window-cap <bytes>        the largest congestion window of a connection on that link (default 4M)
//   --many <count>x<bytes>      a many-files set; repeated for several, in order (default 1000x1M and
//                               10000x10K); the first one given replaces the defaults
//   --rounds <count>            rounds of every set (default 5)
//   --first-round <number>      numbers the rounds from this one (default 1), so that the contenders take
//                               turns as from that round on: a series of runs of one round each (two trees
//                               taking turns, bench/compare_trees.py) still rotates which goes first
//   --quick                     smaller defaults: --size 256M, --limited-size 16M, --latency-size 64M,
//                               --many 100x1M and --many 1000x10K (options given beside it still hold)
//   --only <set>                only these sets: file, latency, mirrors or many; repeated for several
//   --leave-out <contender>     leaves a contender out of every set: engine, plain, curl, curl+fsync,
//                               aria2c or aria2c-inorder; repeated for several

inline constexpr char kBenchUsage[] =
    "usage: download_bench [--size <bytes>[K|M|G]] [--limited-size <bytes>[K|M|G]]\n"
    "                      [--limit-rate <bytes>[K|M|G]] [--latency <ms>[ms]]\n"
    "                      [--latency-size <bytes>[K|M|G]] [--window-cap <bytes>[K|M|G]]\n"
    "                      [--many <count>x<bytes>[K|M|G]]... [--rounds <count>]\n"
    "                      [--first-round <number>] [--quick]\n"
    "                      [--only file|latency|mirrors|many]...\n"
    "                      [--leave-out engine|plain|curl|curl+fsync|aria2c|aria2c-inorder]...\n";

// One many-files set: `count` files of `size` bytes each, in one job.
struct ManyFiles {
    std::uint64_t count = 0;
    std::uint64_t size = 0;
};

enum class BenchSet {
    File,    // one large file from the loopback server
    Latency, // one file from the loopback server through a link with latency
    Mirrors, // one file from four rate-limited mirrors
    Many,    // the many-files sets
};

struct BenchOptions {
    std::uint64_t size = 0;
    std::uint64_t limitedSize = 0;
    std::uint64_t limitRate = 0;
    std::chrono::milliseconds latency{};
    std::uint64_t latencySize = 0;
    std::uint64_t windowCap = 0;
    std::vector<ManyFiles> many;
    int rounds = 5;
    int firstRound = 1;
    std::set<BenchSet> sets;     // the sets to run; all four unless --only names some
    std::set<Contender> leftOut; // from --leave-out
};

// The options of `arguments` (the command line without the program's name); nothing when an option is
// unknown, lacks its value or has a value out of range.
std::optional<BenchOptions> ParseBenchOptions(const std::vector<std::string>& arguments);
