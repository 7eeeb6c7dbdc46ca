// The file list as the downloader splits it: the input is the downloaded list. Every entry must be a
// complete URL made from one trimmed line of fewer than 1024 bytes (kept whole, or put below the built-in
// list folder); only lines of 1024 bytes or more may be refused, and there are no more entries than lines.

#include "app/file_list.h"
#include "fuzz/require.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using fuzz_support::Require;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    const HIVEMESH_DATA_BUFFER buffer{bytes.data(), bytes.size()};
    std::vector<std::string> urls;
    std::size_t refused = 0;
    ParseFileList(buffer, urls, [&](std::uint64_t length) {
        Require(length >= kMaxFileListLineBytes && length <= size, "only over-long lines are refused");
        ++refused;
    });

    const std::size_t prefixLength = BuiltInFileListFolder().size();
    for (const std::string& url : urls) {
        Require(!url.empty() && !IsBlank(url.front()) && !IsBlank(url.back()), "entries are trimmed");
        Require(url.find('\n') == std::string::npos, "an entry is one line");
        Require(url.size() < kMaxFileListLineBytes + prefixLength,
                "an entry comes from a line below the limit");
        Require(IsCompleteUrl(url), "every entry is a complete URL");
    }
    const auto lines = static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
    Require(urls.size() + refused <= lines, "no more entries than lines");
    return 0;
}
