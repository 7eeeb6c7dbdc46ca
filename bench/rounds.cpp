/*
 * Runs the rounds of one download set and prints what each round measured, then the smallest,
 * median and largest of each figure over all rounds. RunRounds keeps only the ratios it can
 * compute, prints the header and machine load, and calls RunRound once per round. RunRound runs
 * every contender in a rotated order and appends one value per figure to a shared Series keyed by
 * text labels. The summary reads those values back through the same label helpers, so a label
 * built differently in the two places would miss its values. The first failed run stops everything
 * with false.
 */
#include "bench/rounds.h"

#include "bench/contender_run.h"
#include "bench/figures.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

namespace {

// A double, so every size divided by it gives fractional MiB rather than truncating.
constexpr double kMiB = 1024 * 1024;

bool Has(const std::vector<Contender>& contenders, Contender contender) {
    return std::find(contenders.begin(), contenders.end(), contender) != contenders.end();
}

std::string RatioLabel(const Ratio& ratio) {
    return std::string("ratio ") + NameOf(ratio.numerator) + "/" + NameOf(ratio.denominator);
}

std::string LibraryPeakLabel(Contender contender) {
    return std::string("library peak RSS, ") + NameOf(contender);
}

constexpr char kEnginePeakLabel[] = "engine process peak RSS";

// The unit the servers' counts are given in: per GiB for one file, per file for several.
struct CountUnit {
    const char* name;
    double size;
};

// For a single file, the unit's size is the file's size in GiB: a 2 GiB file gives 2.0, so 6
// connections print as 3.000 per GiB. For several files, the size is the file count, so the counts
// become per-file averages.
CountUnit UnitOf(const DownloadSet& set) {
    if (set.files.size() == 1) {
        return {"GiB", static_cast<double>(set.totalSize()) / (kMiB * 1024)};
    }
    return {"file", static_cast<double>(set.files.size())};
}

std::string ConnectionsLabel(Contender contender, const CountUnit& unit) {
    return std::string("connections/") + unit.name + ", " + NameOf(contender);
}

std::string RequestsLabel(Contender contender, const CountUnit& unit) {
    return std::string("requests/") + unit.name + ", " + NameOf(contender);
}

// Every figure of a set, by its label, a value per round.
using Series = std::map<std::string, std::vector<double>>;

// FiguresOf reduces the values of all rounds to one line. The unit is printed after the max.
void PrintFigures(const std::string& label, const std::vector<double>& values, const char* unit) {
    const Figures figures = FiguresOf(values);
    std::printf("%-34s min %8.3f   median %8.3f   max %8.3f %s\n", label.c_str(), figures.min, figures.median,
                figures.max, unit);
}

// One round: every contender once, the first one `round` places on. Prints its lines and adds its figures.
bool RunRound(const DownloadSet& set, const std::vector<Contender>& contenders,
              const std::vector<Ratio>& ratios, int round, const std::filesystem::path& work,
              FreshStart& fresh, Series& series) {
    const std::size_t count = contenders.size();
    std::map<Contender, Measured> results;
    for (std::size_t turn = 0; turn < count; ++turn) {
        // Rotation by round: with three contenders, round 1 runs them in the order 1, 2, 0. The
        // first to run is therefore contenders[round % count], which is what the round's heading
        // names.
        const Contender contender = contenders[(static_cast<std::size_t>(round) + turn) % count];
        const std::filesystem::path folder = work / NameOf(contender);
        // If the fresh start fails, the round ends before the contender runs. No results are
        // recorded for that round.
        if (!fresh.Before(set, folder)) {
            return false;
        }
        const std::optional<Measured> result = RunContender(contender, set, folder);
        // The folder is removed whether or not the run succeeded, and removal errors are ignored.
        // A failed run still returns false after the cleanup.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        if (!result) {
            return false;
        }
        results[contender] = *result;
    }

    const double mib = static_cast<double>(set.totalSize()) / kMiB;
    std::printf("round %d (%s first):", round + 1,
                NameOf(contenders[static_cast<std::size_t>(round) % count]));
    // Lines and series entries follow the order of the contenders list, not the run order. This
    // keeps each label's values aligned round by round.
    for (const Contender contender : contenders) {
        const double seconds = results[contender].seconds;
        series[NameOf(contender)].push_back(seconds);
        std::printf(" %s %.3f s (%.1f MiB/s);", NameOf(contender), seconds, mib / seconds);
    }
    // The ratios' line break is printed only when there are ratios to list.
    std::printf(ratios.empty() ? "" : "\n ");
    for (const Ratio& ratio : ratios) {
        const double value = results[ratio.numerator].seconds / results[ratio.denominator].seconds;
        series[RatioLabel(ratio)].push_back(value);
        std::printf(" %s %.3f;", RatioLabel(ratio).c_str(), value);
    }
    std::printf(std::any_of(contenders.begin(), contenders.end(), RunsTheLibrary) ? "\n  memory:" : "");
    for (const Contender contender : contenders) {
        if (RunsTheLibrary(contender)) {
            const Measured& result = results[contender];
            series[LibraryPeakLabel(contender)].push_back(result.libraryPeakMiB);
            std::printf(" library peak RSS on %s %.1f MiB (%.1f before);", NameOf(contender),
                        result.libraryPeakMiB, result.residentBeforeMiB);
        }
    }
    // Only a round that included the engine adds this series. The summary checks for the engine
    // the same way before printing it.
    if (results.contains(Contender::Engine)) {
        series[kEnginePeakLabel].push_back(results[Contender::Engine].enginePeakMiB);
        std::printf(" engine process peak RSS %.1f MiB", results[Contender::Engine].enginePeakMiB);
    }
    const CountUnit unit = UnitOf(set);
    std::printf("\n  the server saw (connections, requests; per %s):", unit.name);
    for (const Contender contender : contenders) {
        const ServedCounts& served = results[contender].served;
        // Raw counts are printed as they are, followed in parentheses by the same counts divided
        // by the unit's size.
        const double connections = static_cast<double>(served.connections) / unit.size;
        const double requests = static_cast<double>(served.requests) / unit.size;
        series[ConnectionsLabel(contender, unit)].push_back(connections);
        series[RequestsLabel(contender, unit)].push_back(requests);
        std::printf(" %s %llu, %llu (%.3f, %.3f);", NameOf(contender),
                    static_cast<unsigned long long>(served.connections),
                    static_cast<unsigned long long>(served.requests), connections, requests);
    }
    std::printf("\n  at its end: %s\n", MachineLoad().c_str());
    std::fflush(stdout);
    return true;
}

} // namespace

bool RunRounds(const DownloadSet& set, const std::vector<Contender>& contenders,
               const std::vector<Ratio>& wanted, RoundSpan rounds, const std::filesystem::path& work,
               FreshStart& fresh) {
    std::vector<Ratio> ratios;
    // Only ratios whose numerator and denominator both run are kept. Otherwise RunRound would read
    // a default Measured from its results map for the missing contender.
    std::copy_if(wanted.begin(), wanted.end(), std::back_inserter(ratios), [&](const Ratio& ratio) {
        return Has(contenders, ratio.numerator) && Has(contenders, ratio.denominator);
    });
    std::printf("\n%s: %zu file(s), %llu bytes (%.1f MiB) in all; %d rounds\n", set.title.c_str(),
                set.files.size(), static_cast<unsigned long long>(set.totalSize()),
                static_cast<double>(set.totalSize()) / kMiB, rounds.count);
    std::printf("before: %s\n", MachineLoad().c_str());
    std::fflush(stdout);
    Series series;
    // Rounds are numbered from rounds.first, so the rotation and the printed round numbers
    // continue across a series that is split into spans.
    for (int round = rounds.first; round < rounds.first + rounds.count; ++round) {
        if (!RunRound(set, contenders, ratios, round, work, fresh, series)) {
            return false;
        }
    }
    std::printf("after:  %s\n", MachineLoad().c_str());
    std::printf("each run started from: %s\n", fresh.Described());
    // Each summary line looks up its series by the same label the rounds used. Each series holds
    // exactly one value per completed round.
    for (const Contender contender : contenders) {
        PrintFigures(NameOf(contender), series[NameOf(contender)], "s");
    }
    for (const Ratio& ratio : ratios) {
        PrintFigures(RatioLabel(ratio), series[RatioLabel(ratio)], "");
    }
    for (const Contender contender : contenders) {
        if (RunsTheLibrary(contender)) {
            PrintFigures(LibraryPeakLabel(contender), series[LibraryPeakLabel(contender)], "MiB");
        }
    }
    if (Has(contenders, Contender::Engine)) {
        PrintFigures(kEnginePeakLabel, series[kEnginePeakLabel], "MiB");
    }
    const CountUnit unit = UnitOf(set);
    for (const Contender contender : contenders) {
        PrintFigures(ConnectionsLabel(contender, unit), series[ConnectionsLabel(contender, unit)], "");
        PrintFigures(RequestsLabel(contender, unit), series[RequestsLabel(contender, unit)], "");
    }
    std::fflush(stdout);
    return true;
}
