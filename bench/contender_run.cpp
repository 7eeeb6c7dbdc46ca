#include "bench/contender_run.h"

#include "bench/download_runs.h"
#include "bench/peer_runs.h"

namespace {

double MiB(std::uint64_t kib) {
    return static_cast<double>(kib) / 1024;
}

} // namespace

bool RunsTheLibrary(Contender contender) {
    return contender == Contender::Engine || contender == Contender::Plain;
}

std::optional<Measured> RunContender(Contender contender, const DownloadSet& set,
                                     const std::filesystem::path& folder) {
    Measured measured;
    bool ok = false;
    if (RunsTheLibrary(contender)) {
        const LibraryRun run = DownloadWithLibrary(
            contender == Contender::Engine ? LibraryRoad::Engine : LibraryRoad::PlainHttp, set, folder);
        ok = run.ok;
        measured = {run.elapsed.count(), MiB(run.peakKiB), MiB(run.residentBeforeKiB),
                    MiB(run.enginePeakKiB)};
    } else {
        const DownloadRun run = contender == Contender::Aria2c
                                    ? DownloadWithAria2c(set, folder)
                                    : DownloadWithCurl(set, folder, contender == Contender::CurlFsync);
        ok = run.ok;
        measured.seconds = run.elapsed.count();
    }
    if (!ok || !HoldsServedBytes(set, folder, NameOf(contender))) {
        return std::nullopt;
    }
    return measured;
}
