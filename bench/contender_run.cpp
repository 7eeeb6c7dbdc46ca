/*
 * Runs one contender on a set and gathers what it measured. Library contenders go through
 * DownloadWithLibrary and bring memory figures. The command lines go through the curl or aria2c
 * runners and bring only time. The servers' counts are read before and after the run, so the run's
 * share is their difference. A result comes back only when the run succeeded and every file
 * matches its source.
 */
#include "bench/contender_run.h"

#include "bench/download_runs.h"
#include "bench/peer_runs.h"

namespace {

double MiB(std::uint64_t kib) {
    // The runs report KiB; for example, 2048 KiB gives 2.0 MiB.
    return static_cast<double>(kib) / 1024;
}

// What the set's servers saw so far; nothing for a set without a count.
ServedCounts ServedBy(const DownloadSet& set) {
    // With no count function, both readings are zero, so the run's difference is zero too.
    return set.served ? set.served() : ServedCounts{};
}

// A run of one of the command lines.
DownloadRun RunPeer(Contender contender, const DownloadSet& set, const std::filesystem::path& folder) {
    switch (contender) {
    case Contender::Aria2c:
        return DownloadWithAria2c(set, folder, PieceOrder::Aria2s);
    case Contender::Aria2cInorder:
        return DownloadWithAria2c(set, folder, PieceOrder::InOrder);
    // Covers Curl and CurlFsync. The library contenders never get here, because RunContender takes
    // them first.
    default:
        return DownloadWithCurl(set, folder, contender == Contender::CurlFsync);
    }
}

} // namespace

bool RunsTheLibrary(Contender contender) {
    return contender == Contender::Engine || contender == Contender::Plain;
}

std::optional<Measured> RunContender(Contender contender, const DownloadSet& set,
                                     const std::filesystem::path& folder) {
    Measured measured;
    bool ok = false;
    const ServedCounts before = ServedBy(set);
    if (RunsTheLibrary(contender)) {
        const LibraryRun run = DownloadWithLibrary(
            contender == Contender::Engine ? LibraryRoad::Engine : LibraryRoad::PlainHttp, set, folder);
        ok = run.ok;
        measured.seconds = run.elapsed.count();
        measured.libraryPeakMiB = MiB(run.peakKiB);
        measured.residentBeforeMiB = MiB(run.residentBeforeKiB);
        measured.enginePeakMiB = MiB(run.enginePeakKiB);
    } else {
        const DownloadRun run = RunPeer(contender, set, folder);
        ok = run.ok;
        measured.seconds = run.elapsed.count();
    }
    const ServedCounts after = ServedBy(set);
    // The counts are taken even for a failed run, but that result is then dropped below.
    measured.served = {after.connections - before.connections, after.requests - before.requests};
    // A failed run short-circuits, so the files are checked only after a successful run.
    if (!ok || !HoldsServedBytes(set, folder, NameOf(contender))) {
        return std::nullopt;
    }
    return measured;
}
