/*
 * Builds a running job's progress frame by adding aria2's live figures for each downloading file
 * to the job's bytes for finished, failed and unstarted files. It updates each read file's size
 * and the job's last reported byte count.
 */
#include "localengine/job_progress.h"

#include "hivemesh/transport/net/nw_cdn_engine_reports.h"

#include <algorithm>
#include <limits>

namespace {

// aria2 can report negative figures; they count as zero, e.g. -1 becomes 0.
std::uint64_t NonNegative(std::int64_t value) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(value, 0));
}

} // namespace

nwFrame EncodeJobProgress(EngineJob& job, Aria2Downloads& downloads, std::uint64_t elapsedSeconds) {
    nwCDNJobProgress progress;
    progress.jobId = job.jobId();
    progress.engineJobId = job.engineJobId;
    progress.totalFiles = static_cast<std::uint32_t>(job.files.size());
    progress.filesDone = job.filesDone;
    progress.elapsedSeconds = elapsedSeconds;
    std::uint64_t total = job.settledBytes + job.unstartedBytes;
    std::uint64_t done = job.doneBytes;
    std::uint64_t speed = 0;
    nwCDNJobProgressEntry entry;
    for (const std::size_t index : job.downloading) {
        EngineFile& file = job.files[index];
        const std::optional<Aria2Downloads::Figures> figures = downloads.Read(*file.download);
        if (!figures) {
            // With no figures from aria2 yet, the file still counts at its known size.
            total += file.KnownSize();
            continue;
        }
        // A file's size never falls below the size it was known by.
        file.size = std::max(NonNegative(figures->totalBytes), file.KnownSize());
        const std::uint64_t fileDone = std::min(NonNegative(figures->bytesDone), file.size);
        total += file.size;
        done += fileDone;
        speed += figures->speed;
        // Only the first file the loop reaches fills the single entry, which lives on the stack
        // until the frame is encoded.
        if (progress.entryCount == 0) {
            entry.fileTotalBytes = file.size;
            entry.fileBytesDone = fileDone;
            entry.fileSpeed = figures->speed;
            entry.text = file.fields.fileName.c_str();
            progress.entryCount = 1;
            progress.entries = &entry;
        }
    }
    // Bytes done never go backwards: with 500 reported before and 450 now, 500 is sent again.
    done = std::max(done, job.bytesReported);
    job.bytesReported = done;
    progress.totalBytes = std::max(total, done);
    progress.bytesDone = done;
    // Speeds above the 32-bit field's maximum are sent as that maximum.
    progress.jobSpeed =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(speed, std::numeric_limits<std::uint32_t>::max()));
    return nwEncodeJobProgress(progress);
}
