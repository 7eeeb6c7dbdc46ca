// The command line as the downloader reads it: the input is split at NUL bytes into the argument vector
// (the first part standing for the program's name). Every argument is counted; the six slots hold trimmed
// text; after the defaults no value is empty and the download mode is "1" or "2".

#include "app/command_line.h"
#include "fuzz/require.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using fuzz_support::Require;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<std::string> SplitAtNul(std::string_view text) {
    std::vector<std::string> parts;
    for (;;) {
        const std::size_t end = text.find('\0');
        parts.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos)
            return parts;
        text.remove_prefix(end + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> argv =
        SplitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));
    CCommandLineInfoParser parser;
    ParseCommandLine(argv, parser);
    Require(parser.GetParamCount() == static_cast<int>(argv.size()) - 1, "every argument is counted");
    for (int number = 0; number <= CCommandLineInfoParser::kSlotCount + 1; ++number) {
        const std::string& argument = parser.GetArg(number);
        Require(argument.empty() || (!IsBlank(argument.front()) && !IsBlank(argument.back())),
                "arguments are trimmed");
        if (number < 1 || number > CCommandLineInfoParser::kSlotCount ||
            number >= static_cast<int>(argv.size()))
            Require(argument.empty(), "a slot without an argument is empty");
    }

    const DownloaderArguments arguments = ApplyArgumentDefaults(parser);
    for (const std::string* value : {&arguments.fileListUrl, &arguments.gameCode, &arguments.siteCode,
                                     &arguments.gameFolderCode, &arguments.title, &arguments.skinUrl})
        Require(!value->empty(), "a missing or blank argument takes its default");
    Require(arguments.downloadMode == "1" || arguments.downloadMode == "2", "the download mode is 1 or 2");
    return 0;
}
