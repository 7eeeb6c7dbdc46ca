/*
 * Collects up to six trimmed positional arguments and turns them into downloader settings.
 * ParseCommandLine strips one leading '-' or '/' and passes each argument to ParseParam, which
 * fills the slots in order and keeps counting past the sixth. ApplyArgumentDefaults then reads the
 * slots by their 1-based numbers and replaces each empty one with its built-in value.
 */
#include "app/command_line.h"

#include "app/app_settings.h"
#include "app/texts.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string Trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// Returns a reference to one of its arguments. Each caller below assigns the result into a
// std::string within the same expression, before a temporary fallback ends.
const std::string& OrDefault(const std::string& value, const std::string& fallback) {
    return value.empty() ? fallback : value;
}

} // namespace

void CCommandLineInfoParser::ParseParam(const std::string& param, bool /*flag*/, bool /*last*/) {
    if (paramCount_ >= 0 && paramCount_ < kSlotCount) {
        args_[paramCount_] = Trimmed(param);
    }
    ++paramCount_;
}

const std::string& CCommandLineInfoParser::GetArg(int number) const {
    // A static empty string lets an out-of-range number return a reference too.
    static const std::string none;
    if (number < 1 || number > kSlotCount) {
        return none;
    }
    return args_[number - 1];
}

void ParseCommandLine(const std::vector<std::string>& argv, CCommandLineInfoParser& parser) {
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        const bool flag = !arg.empty() && (arg[0] == '-' || arg[0] == '/');
        parser.ParseParam(flag ? arg.substr(1) : arg, flag, i + 1 == argv.size());
    }
}

DownloaderArguments ApplyArgumentDefaults(const CCommandLineInfoParser& parser) {
    DownloaderArguments args;
    args.fileListUrl = OrDefault(parser.GetArg(1), BuiltInFileListUrl());
    args.gameCode = OrDefault(parser.GetArg(2), kDefaultGameCode);
    args.siteCode = OrDefault(parser.GetArg(3), kDefaultSiteCode);
    args.gameFolderCode = OrDefault(parser.GetArg(4), kDefaultGameFolderCode);
    // Argument 4 feeds both the folder code and the title, and each takes its own default.
    args.title = OrDefault(parser.GetArg(4), kAppDisplayName);
    // Only an exact "1", after trimming, keeps normal mode; any other value, blank included,
    // becomes the default.
    args.downloadMode = std::string(parser.GetArg(5) == "1" ? "1" : kDefaultDownloadMode);
    args.skinUrl = OrDefault(parser.GetArg(6), BuiltInSkinUrl());
    return args;
}
