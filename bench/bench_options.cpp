/*
 * Parses download_bench's command line into BenchOptions. Defaults picks the starting values,
 * smaller with --quick; each later option and its value go through Apply, which checks the value
 * with the matching parser and writes most options straight into the result, while --many and
 * --only collect into Repeated. After the loop the collected lists replace the defaults only when
 * something was given. Any unknown option, missing value or rejected value makes the whole line
 * yield nothing.
 */
#include "bench/bench_options.h"

#include <algorithm>
#include <utility>

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

BenchOptions Defaults(bool quick) {
    BenchOptions options;
    options.size = quick ? 256 * kMiB : 1024 * kMiB;
    options.limitedSize = quick ? 16 * kMiB : 64 * kMiB;
    options.limitRate = 8 * kMiB;
    options.latency = std::chrono::milliseconds(15);
    options.latencySize = quick ? 64 * kMiB : 256 * kMiB;
    options.windowCap = 4 * kMiB;
    options.many = quick ? std::vector<ManyFiles>{{100, kMiB}, {1000, 10 * 1024}}
                         : std::vector<ManyFiles>{{1000, kMiB}, {10000, 10 * 1024}};
    options.sets = {BenchSet::File, BenchSet::Latency, BenchSet::Mirrors, BenchSet::Many};
    return options;
}

// "<digits>" with an optional K, M or G (powers of 1024); nothing for zero, other text or an overflow.
std::optional<std::uint64_t> ParseSize(const std::string& text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    // The suffix is everything after the leading digits, so 12KB or 1.5M fail here; digits alone
    // keep unit 1.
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
    // At most 15 digits keep stoull well inside its range, so it cannot throw; a lone suffix such
    // as M has no digits and fails.
    if (digits == 0 || digits > 15) {
        return std::nullopt;
    }
    const std::uint64_t count = std::stoull(text.substr(0, digits));
    // Rejects products that would wrap: with G the largest count is UINT64_MAX / 2^30, so
    // 999999999999999G is refused.
    if (count == 0 || count > UINT64_MAX / unit) {
        return std::nullopt;
    }
    return count * unit;
}

// A whole number from 1 to `most`, digits only.
std::optional<std::uint64_t> ParseCount(const std::string& text, std::uint64_t most) {
    // At most nine digits, so stoull never overflows; 0 then fails the lower bound.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const std::uint64_t count = std::stoull(text);
    return count >= 1 && count <= most ? std::optional<std::uint64_t>(count) : std::nullopt;
}

// "<milliseconds>" or "<milliseconds>ms", up to ten seconds; 0 is allowed.
std::optional<std::chrono::milliseconds> ParseMilliseconds(std::string text) {
    // 15ms and 15 both become 15; ms alone leaves an empty text and fails. Five digits allow up to
    // 99999, which the ten-second check then cuts to 10000.
    if (text.ends_with("ms")) {
        text.resize(text.size() - 2);
    }
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const std::chrono::milliseconds value(std::stoll(text));
    return value <= std::chrono::seconds(10) ? std::optional(value) : std::nullopt;
}

// "<count>x<size>": up to a million files of at most 1 GiB each.
std::optional<ManyFiles> ParseManyFiles(const std::string& text) {
    // The first x splits: 100x1M gives 100 files of 1 MiB; the size side must also be at most 1
    // GiB.
    const std::size_t cross = text.find('x');
    if (cross == std::string::npos) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> count = ParseCount(text.substr(0, cross), 1000000);
    const std::optional<std::uint64_t> size = ParseSize(text.substr(cross + 1));
    if (!count || !size || *size > 1024 * kMiB) {
        return std::nullopt;
    }
    return ManyFiles{*count, *size};
}

std::optional<BenchSet> SetNamed(const std::string& name) {
    if (name == "file") {
        return BenchSet::File;
    }
    if (name == "latency") {
        return BenchSet::Latency;
    }
    if (name == "mirrors") {
        return BenchSet::Mirrors;
    }
    if (name == "many") {
        return BenchSet::Many;
    }
    return std::nullopt;
}

// The repeated options, gathered apart: what they give replaces the defaults as a whole.
struct Repeated {
    std::vector<ManyFiles> many;
    std::set<BenchSet> sets;
};

// Applies one option with a value; false when the option is unknown or the value does not fit it.
bool Apply(BenchOptions& options, Repeated& repeated, const std::string& option, const std::string& value) {
    if (option == "--size" || option == "--limited-size" || option == "--limit-rate" ||
        option == "--latency-size" || option == "--window-cap") {
        // The nested conditional below yields a reference to the field the option names, so one
        // assignment serves all five.
        const std::optional<std::uint64_t> size = ParseSize(value);
        if (!size) {
            return false;
        }
        (option == "--size"           ? options.size
         : option == "--limited-size" ? options.limitedSize
         : option == "--limit-rate"   ? options.limitRate
         : option == "--latency-size" ? options.latencySize
                                      : options.windowCap) = *size;
    } else if (option == "--latency") {
        const std::optional<std::chrono::milliseconds> latency = ParseMilliseconds(value);
        if (!latency) {
            return false;
        }
        options.latency = *latency;
    } else if (option == "--rounds") {
        // Both bounds stay far below INT_MAX, so the casts to int keep the value.
        const std::optional<std::uint64_t> rounds = ParseCount(value, 1000);
        if (!rounds) {
            return false;
        }
        options.rounds = static_cast<int>(*rounds);
    } else if (option == "--first-round") {
        const std::optional<std::uint64_t> first = ParseCount(value, 1000000);
        if (!first) {
            return false;
        }
        options.firstRound = static_cast<int>(*first);
    } else if (option == "--many") {
        const std::optional<ManyFiles> many = ParseManyFiles(value);
        if (!many) {
            return false;
        }
        repeated.many.push_back(*many);
    } else if (option == "--only") {
        const std::optional<BenchSet> set = SetNamed(value);
        if (!set) {
            return false;
        }
        repeated.sets.insert(*set);
    } else if (option == "--leave-out") {
        const std::optional<Contender> contender = ContenderNamed(value);
        if (!contender) {
            return false;
        }
        // leftOut starts empty in Defaults, so each --leave-out adds to it directly.
        options.leftOut.insert(*contender);
    } else {
        return false;
    }
    return true;
}

} // namespace

std::optional<BenchOptions> ParseBenchOptions(const std::vector<std::string>& arguments) {
    // --quick only changes the defaults, so the options beside it hold wherever it stands.
    const bool quick = std::find(arguments.begin(), arguments.end(), "--quick") != arguments.end();
    BenchOptions options = Defaults(quick);
    Repeated repeated;
    // Every argument but --quick takes the next one as its value and ++i steps over it; --size
    // --quick therefore fails, since --quick is read as the size.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--quick") {
            continue;
        }
        if (i + 1 >= arguments.size() || !Apply(options, repeated, arguments[i], arguments[i + 1])) {
            return std::nullopt;
        }
        ++i;
    }
    // Given lists replace rather than extend the defaults: --many 5x1K alone leaves a single set
    // of five files.
    if (!repeated.many.empty()) {
        options.many = std::move(repeated.many);
    }
    if (!repeated.sets.empty()) {
        options.sets = std::move(repeated.sets);
    }
    return options;
}
