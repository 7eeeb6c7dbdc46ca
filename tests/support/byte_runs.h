#pragma once

#include "hivemesh/transport/net/nw_cdn_engine_control.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// Runs of a file's bytes as tests compare them: the runs that requests asked for against the runs that a
// part file's record vouches for.

// How a failed expectation shows a run.
inline void PrintTo(const nwByteRun& run, std::ostream* out) {
    *out << "[" << run.offset << ", " << run.End() << ")";
}

namespace test_support {

// The run of a file of `size` bytes that a Range header's value asks for: "bytes=<first>-<last>", or
// "bytes=<first>-" up to the file's end; nothing for any other text.
inline std::optional<nwByteRun> RunOfRange(const std::string& range, std::uint64_t size) {
    const std::string prefix = "bytes=";
    const std::size_t dash = range.find('-');
    if (range.rfind(prefix, 0) != 0 || dash == std::string::npos || dash == prefix.size()) {
        return std::nullopt;
    }
    const std::uint64_t first = std::stoull(range.substr(prefix.size(), dash - prefix.size()));
    const std::uint64_t end = dash + 1 == range.size() ? size : std::stoull(range.substr(dash + 1)) + 1;
    return end > first ? std::optional<nwByteRun>(nwByteRun{first, end - first}) : std::nullopt;
}

// The bytes that any of `runs` covers, as runs in order, touching ones joined.
inline std::vector<nwByteRun> UnionOf(std::vector<nwByteRun> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const nwByteRun& a, const nwByteRun& b) { return a.offset < b.offset; });
    std::vector<nwByteRun> joined;
    for (const nwByteRun& run : runs) {
        if (run.length == 0) {
            continue;
        }
        if (!joined.empty() && run.offset <= joined.back().End()) {
            joined.back().length = std::max(joined.back().End(), run.End()) - joined.back().offset;
        } else {
            joined.push_back(run);
        }
    }
    return joined;
}

// The bytes of a file of `size` bytes that none of `runs` covers, as runs in order.
inline std::vector<nwByteRun> RestOf(const std::vector<nwByteRun>& runs, std::uint64_t size) {
    std::vector<nwByteRun> rest;
    std::uint64_t from = 0;
    for (const nwByteRun& run : UnionOf(runs)) {
        if (run.offset >= size) {
            break;
        }
        if (run.offset > from) {
            rest.push_back({from, run.offset - from});
        }
        from = std::max(from, run.End());
    }
    if (from < size) {
        rest.push_back({from, size - from});
    }
    return rest;
}

} // namespace test_support
