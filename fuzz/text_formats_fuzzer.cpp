// The progress texts fed with values from the network: the first 8 bytes are a little-endian 64-bit
// count (a size, a speed and a number of seconds), the next 4 a 32-bit file counter (also a percent), the
// rest the file list's URLs, one per line. A time of 0 or more reads "HH:MM:SS"; the current-file text
// names an entry exactly when the counter does.

#include "app/text_formats.h"
#include "fuzz/require.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fuzz_support::Require;

template <typename Number> Number TakeLittleEndian(std::string_view& input) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(Number) && i < input.size(); ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(input[i])) << (8 * i);
    input.remove_prefix(std::min(sizeof(Number), input.size()));
    return static_cast<Number>(value);
}

std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

bool IsClockText(const std::string& text) {
    if (text.size() != 8 || text[2] != ':' || text[5] != ':')
        return false;
    for (const std::size_t at : {0, 1, 3, 4, 6, 7}) {
        if (!std::isdigit(static_cast<unsigned char>(text[at])))
            return false;
    }
    return text.compare(0, 2, "24") < 0 && text[3] < '6' && text[6] < '6';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto count = TakeLittleEndian<std::int64_t>(input);
    const auto counter = TakeLittleEndian<std::int32_t>(input);
    const std::vector<std::string> urls = Lines(input);

    FormatSize(count);
    Require(!FormatSpeed(count).empty(), "a speed always has a text");
    const std::string clock = FormatTimeSpan(count);
    if (count >= 0)
        Require(IsClockText(clock), "a time of 0 or more reads HH:MM:SS within the day");
    Require(FormatPercent(counter) == std::to_string(counter) + "%", "a percent is the number and '%'");

    const std::string unchanged = "unchanged";
    std::string text = unchanged;
    const bool names = counter >= 0 && static_cast<std::size_t>(counter) < urls.size();
    Require(UpdateCurrentFileLabel(counter, urls, text) == (names ? 1 : 0), "the label changes for an entry");
    if (names) {
        const std::string prefix =
            "[" + std::to_string(counter + 1) + "/" + std::to_string(urls.size()) + "]";
        Require(text == prefix + UrlFileName(urls[static_cast<std::size_t>(counter)]),
                "the label is [n/count] and the entry's file name");
    } else {
        Require(text == unchanged, "a counter past the list leaves the label as it is");
    }
    return 0;
}
