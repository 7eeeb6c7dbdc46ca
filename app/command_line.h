#pragma once

#include <string>
#include <vector>

// Collects the positional arguments of the command line: the first six, trimmed of white space at both
// ends, in the order given. Later arguments are counted and dropped.
class CCommandLineInfoParser {
public:
    static constexpr int kSlotCount = 6;

    // Called once per argument after the program name, in order. `flag` tells that a leading '-' or '/'
    // was removed from `param`; neither `flag` nor `last` changes what is stored.
    void ParseParam(const std::string& param, bool flag, bool last);

    // The argument in the slot the user counts as `number` (1 to 6), empty when missing or out of range.
    const std::string& GetArg(int number) const;

    // How many arguments were seen, also those beyond the sixth.
    int GetParamCount() const { return paramCount_; }

private:
    std::string args_[kSlotCount];
    int paramCount_ = 0;
};

// Feeds every argument after the program name to the parser, removing one leading '-' or '/' and
// reporting that in the flag, as the class library of the original program did.
void ParseCommandLine(const std::vector<std::string>& argv, CCommandLineInfoParser& parser);

// The six arguments with their defaults applied: a missing or blank argument takes its default.
struct DownloaderArguments {
    std::string fileListUrl;    // 1
    std::string gameCode;       // 2
    std::string siteCode;       // 3
    std::string gameFolderCode; // 4: the registry value's name and the default folder's last part
    std::string title;          // 4: the caption of the dialog's boxes and the %s of several texts
    std::string downloadMode;   // 5: "1" normal, anything else becomes "2" (high speed)
    std::string skinUrl;        // 6
};

DownloaderArguments ApplyArgumentDefaults(const CCommandLineInfoParser& parser);
