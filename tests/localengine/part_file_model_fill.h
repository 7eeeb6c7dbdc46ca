#pragma once

// The part-file model's look at the plain road's fill (part_file_model_test.cpp): what a part file's record
// vouched for when a plain-road download took the file over, and the bytes that download's requests asked
// for. Where the record vouched for runs spread over the file, the plain road asks only for the holes between
// them: none of its requests asks for a byte the record vouched for, unless an answer that was not the run
// asked for ended the fill (the part file went then, and the file went on from its own name).

#include "hivemesh/transport/net/nw_cdn_part_file.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "tests/support/byte_runs.h"
#include "tests/support/loopback_http_server.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace part_file_model_test {

// The runs of a file of `size` bytes that the part file read as `part` vouches for, where they are spread
// over the file (more than one run, as the engine leaves them when it ends while it fetches a long run on
// each connection, and the plain road then fills the holes between them); none where the record does not
// count for a file of that size or vouches for one run at most.
inline std::vector<nwByteRun> SpreadRunsOf(const nwEnginePart& part, std::uint64_t size) {
    if (!part.exists || !part.record || part.record->total != size || !part.resume) {
        return {};
    }
    std::vector<nwByteRun> runs = test_support::RestOf(part.resume->Missing(), size);
    runs.push_back({0, part.vouched});
    runs = test_support::UnionOf(std::move(runs));
    return runs.size() > 1 ? runs : std::vector<nwByteRun>{};
}

// The run of a file of `size` bytes that a request asked for: its Range, or the whole file without one.
inline std::optional<nwByteRun> RunAskedBy(const test_support::HttpRequestHead& request, std::uint64_t size) {
    const std::optional<std::string> range = request.header("Range");
    return range ? test_support::RunOfRange(*range, size) : std::optional<nwByteRun>(nwByteRun{0, size});
}

// The bytes of `vouched` that the requests from the one at `from` on asked for, each with the Range that
// asked for it; empty when none.
inline std::vector<std::string> VouchedBytesAsked(const std::vector<test_support::HttpRequestHead>& requests,
                                                  std::size_t from, std::uint64_t size,
                                                  const std::vector<nwByteRun>& vouched) {
    std::vector<std::string> asked;
    for (std::size_t index = from; index < requests.size(); ++index) {
        const std::optional<nwByteRun> run = RunAskedBy(requests[index], size);
        for (const nwByteRun& held : vouched) {
            const std::uint64_t first = run ? std::max(run->offset, held.offset) : 0;
            const std::uint64_t end = run ? std::min(run->End(), held.End()) : 0;
            if (first < end) {
                asked.push_back("\"" + requests[index].header("Range").value_or("no Range") + "\" asks for " +
                                testing::PrintToString(nwByteRun{first, end - first}));
            }
        }
    }
    return asked;
}

// Whether a request from the one at `from` on asked for a bounded run ("bytes=<first>-<last>"), as the plain
// road asks for each hole of a part file it fills and for nothing else.
inline bool AskedForAHole(const std::vector<test_support::HttpRequestHead>& requests, std::size_t from) {
    return std::any_of(requests.begin() + static_cast<std::ptrdiff_t>(std::min(from, requests.size())),
                       requests.end(), [](const test_support::HttpRequestHead& request) {
                           const std::optional<std::string> range = request.header("Range");
                           return range && !range->empty() && range->back() != '-';
                       });
}

// The library's log (that of every process of the test's home) as long as it is now.
inline std::uint64_t LogLength() {
    std::error_code error;
    const std::uintmax_t length = std::filesystem::file_size(ut_GetLogPath(), error);
    return error ? 0 : length;
}

// Whether a plain-road download logged, after the log's first `logLength` bytes, that an answer was not the
// run of the part file it asked for, so that its fill ended.
inline bool FillEndedSince(std::uint64_t logLength) {
    std::ifstream log(ut_GetLogPath(), std::ios::binary);
    log.seekg(static_cast<std::streamoff>(logLength));
    std::ostringstream since;
    since << log.rdbuf();
    return since.str().find("is not the part file's missing bytes from") != std::string::npos;
}

} // namespace part_file_model_test
