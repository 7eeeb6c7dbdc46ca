// The seed corpus of cdn_local_client_fuzzer: every message the engine sends, as the engine's encoders
// write them, alone, together and cut into reads of several sizes.

#include "fuzz/seeds/frame_seeds.h"
#include "fuzz/seeds/seed_maker.h"
#include "hivemesh/transport/net/nw_cdn_engine_reports.h"

#include <cstring>

namespace {

// Copies an encoded frame into a string so that frames can be joined into one stream.
std::string Bytes(const nwFrame& frame) {
    return std::string(reinterpret_cast<const char*>(frame.Bytes()), frame.Size());
}

} // namespace

bool MakeSeeds(const std::filesystem::path& folder) {
    nwCDNJobProgressEntry entries[2];
    entries[0].fileTotalBytes = 1000;
    entries[0].fileBytesDone = 400;
    entries[0].text = "a.bin";
    entries[1].text = "b.bin";
    nwCDNJobProgress progress;
    progress.jobId = 7;
    progress.engineJobId = 1;
    progress.totalFiles = 2;
    progress.elapsedSeconds = 1;
    progress.entryCount = 2;
    progress.entries = entries;
    nwCDNFileCompleted file;
    file.jobId = 7;
    file.engineJobId = 1;
    // strcpy copies into a fixed array, so the path must fit localPath.
    std::strcpy(file.localPath, "/home/u/Download/falmire/a.bin");
    file.url = "http://a.test/a.bin|http://b.test/a.bin";
    nwCDNJobError error;
    error.errorType = CDNLC_ERROR_DISK_FULL;
    error.message = "not enough disk space";
    nwCDNJobFailed failed;
    failed.reason = "no server";

    const std::string started = Bytes(nwEncodeJobStarted({7, 1, 2, 3000}));
    const std::string progressed = Bytes(nwEncodeJobProgress(progress));
    const std::string completed = Bytes(nwEncodeJobCompleted({7, 1, 2, 2, 0}));
    const std::string fileDone = Bytes(nwEncodeFileCompleted(file));
    bool written = true;
    // This stream is the same as the next one's; the two seeds differ only in the leading
    // read-size byte.
    written &= frame_seeds::Write(folder, "job_whole", 64, started + progressed + fileDone + completed);
    written &= frame_seeds::Write(folder, "job_byte_by_byte", 0, started + progressed + fileDone + completed);
    // Read size byte 6 cuts the one progress frame into many small reads.
    written &= frame_seeds::Write(folder, "progress_in_small_reads", 6, progressed);
    written &= frame_seeds::Write(folder, "disk_full", 13, Bytes(nwEncodeJobError(error)));
    written &= frame_seeds::Write(folder, "job_failed", 13, Bytes(nwEncodeJobFailed(failed)));
    written &= frame_seeds::Write(folder, "resume_and_status", 63,
                                  Bytes(nwEncodeResumeQuery(7)) + Bytes(nwEncodeEngineStatus(0xFFFF)));
    // This frame is built by hand with no encoder; its 16 body bytes plus the 14-byte header are
    // padded by 2, giving a 32-byte frame.
    written &=
        frame_seeds::Write(folder, "network_lost", 63, frame_seeds::Frame(0x100, 9, std::string(16, 'n')));
    // The body has 301 + 260 + 1 = 562 bytes; with the header that makes 576, a multiple of 8, so
    // no padding is added.
    written &= frame_seeds::Write(
        folder, "file_completed_ex", 63,
        frame_seeds::Frame(0x100, 15, std::string(301, 'p') + std::string(260, 'r') + "u"));
    // The frame with id 99 follows a known frame, so a decoder meets it mid-stream rather than
    // first.
    written &=
        frame_seeds::Write(folder, "unknown_after_known", 63, started + frame_seeds::Frame(0x100, 99, "x"));
    // &= keeps any single failed write, so the result is true only when every seed was written.
    return written;
}
