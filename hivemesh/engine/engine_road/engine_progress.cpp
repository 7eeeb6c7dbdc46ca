/*
 * Turns one engine progress message into the library's job progress record. Totals and counts are
 * copied, percentages and remaining times are derived, and speeds are smoothed through the
 * caller's two speed rings, which keep their samples across calls.
 */
#include "hivemesh/engine/engine_road/engine_progress.h"

#include "hivemesh/engine/engine_road/speed_ring.h"
#include "hivemesh/engine/job_downloader.h"
#include "hivemesh/engine/job_file_entry.h"
#include "hivemesh/transport/net/nw_cdn_local_records.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kShownNameLength = 65;

std::int64_t Signed(std::uint64_t value) {
    return static_cast<std::int64_t>(value);
}

} // namespace

HIVEMESH_JOB_PROGRESS BuildEngineProgress(const nwCDNJobProgress& message,
                                          const std::vector<std::unique_ptr<JobFileEntry>>& files,
                                          CSpeedRing& jobRing, CSpeedRing& fileRing) {
    HIVEMESH_JOB_PROGRESS progress{};
    progress.cbTotal = message.totalBytes;
    progress.cbDone = message.bytesDone;
    progress.totalFiles = message.totalFiles;
    progress.doneFiles = message.filesDone;
    progress.elapsedSec = message.elapsedSeconds;
    progress.percent = CJobDownloader::GetPercent(Signed(progress.cbTotal), Signed(progress.cbDone));
    // The raw job speed goes into the ring first, so the reported speed and the remaining time
    // both come from the ring's average rather than from this message alone.
    jobRing.Add(message.elapsedSeconds, message.jobSpeed);
    progress.speed = jobRing.Average();
    progress.remainSec = CJobDownloader::GetRemainSec(progress.cbTotal, progress.cbDone, progress.speed);

    // Only the first entry feeds the file fields. With no entries, those fields stay zero from the
    // value initialisation, and the file ring gets no sample.
    if (message.entryCount > 0 && message.entries != nullptr) {
        const nwCDNJobProgressEntry& entry = message.entries[0];
        progress.cbFileTotal = entry.fileTotalBytes;
        progress.cbFileDone = entry.fileBytesDone;
        progress.filePercent =
            CJobDownloader::GetPercent(Signed(entry.fileTotalBytes), Signed(entry.fileBytesDone));
        fileRing.Add(message.elapsedSeconds, entry.fileSpeed);
        const std::uint32_t fileSpeed = fileRing.Average();
        progress.fileSpeed = fileSpeed;
        progress.fileRemainSec =
            CJobDownloader::GetRemainSec(entry.fileTotalBytes, entry.fileBytesDone, fileSpeed);
    }

    // Compared unsigned, so a job without files gives the files-done count itself, which no file has.
    const auto lastFile = static_cast<std::uint32_t>(files.size()) - 1;
    const std::uint32_t fileIdx = std::min(message.filesDone, lastFile);
    // For example, with three files and five done, lastFile is 2, so fileIdx is 2 and the last
    // file's name is shown. An index that reads negative as a signed 32-bit value is shown as file
    // 0.
    progress.fileIdx = static_cast<std::int32_t>(fileIdx) < 0 ? 0 : fileIdx;
    // This guard covers the job without files, whose index is never below zero, so no name is
    // copied.
    if (progress.fileIdx < files.size()) {
        const std::string& name = files[progress.fileIdx]->fileName;
        std::memcpy(progress.fileName, name.data(), std::min(name.size(), kShownNameLength));
    }
    return progress;
}
