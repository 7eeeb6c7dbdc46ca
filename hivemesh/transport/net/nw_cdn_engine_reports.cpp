/*
 * Encodes and decodes the bodies of the engine-to-library reports, one encoder and one decoder per
 * message. Each encoder works out its body size first, from fixed field widths plus the variable
 * texts. It then gives Encoded a fill callback, which writes the fields in wire order before the
 * header goes on. Each decoder walks the received body with one nwFrameReader, chaining reads with
 * && so the first short read makes the decode false. Fields read before that failure keep their
 * new values. A message's encoder and decoder must list the same fields in the same order.
 */
#include "hivemesh/transport/net/nw_cdn_engine_reports.h"

#include <algorithm>
#include <cstring>

namespace {

// The progress head adds up as five u32 (20), two u64 (16), two u32 (8), a u64 (8), 8 bytes and
// the i32 entry count (4), 64 in all.
constexpr std::uint32_t kProgressHeadSize = 64;
// Each progress entry's fixed part is 33 + 8 + 8 + 4 + 12 = 65 bytes, and its text follows.
constexpr std::uint32_t kProgressEntryFixedSize = 65;
// These are the bytes that end the error and failure bodies, written from and read into the
// record's trailer as they are.
constexpr std::uint32_t kTrailerSize = 16;

// A text on the wire: its bytes and the NUL; a null text travels as an empty one. Texts longer than a frame
// can carry are cut to keep the frame makeable.
std::uint32_t TextSize(const char* text) {
    // The cap keeps strnlen from scanning past half a frame. WriteText uses the same size, so a
    // cut text is still followed by a NUL. Example: "abc" gives 4 and a null text gives 1.
    constexpr std::size_t kLongest = NW_MAX_FRAME_LENGTH / 2;
    return text == nullptr ? 1u : static_cast<std::uint32_t>(strnlen(text, kLongest) + 1);
}

// Writes size - 1 text bytes and then the NUL, so it emits exactly TextSize(text) bytes, the
// figure the encoders added into their sizes.
void WriteText(nwFrameWriter& writer, const char* text) {
    const std::uint32_t size = TextSize(text);
    if (text != nullptr) {
        writer.Bytes(text, size - 1);
    }
    writer.U8(0);
}

// A frame for a body of `size` bytes, filled by `fill` with a writer over the body.
template <class Fill> nwFrame Encoded(std::uint16_t msgId, std::uint64_t size, Fill fill) {
    // The body length is fixed here before any field is written, so the caller's size must equal
    // exactly what fill writes.
    nwFrame frame(static_cast<std::uint32_t>(size));
    nwFrameWriter writer(frame.Body(), frame.BodySize());
    fill(writer);
    frame.WriteFrameHeader(NW_GROUP_LOCAL_ENGINE, msgId);
    return frame;
}

// The field order mirrors the entry loop of nwEncodeJobProgress, and the text ends up pointing
// into the body.
bool ReadEntry(nwFrameReader& reader, nwCDNJobProgressEntry& entry) {
    return reader.Bytes(entry.unread0, sizeof entry.unread0) && reader.U64(entry.fileTotalBytes) &&
           reader.U64(entry.fileBytesDone) && reader.U32(entry.fileSpeed) &&
           reader.Bytes(entry.unread53, sizeof entry.unread53) && reader.Text(entry.text);
}

} // namespace

nwFrame nwEncodeJobStarted(const nwCDNJobStarted& started) {
    // 20 is three u32 (12) plus one u64 (8).
    return Encoded(CDNLC_JOB_STARTED, 20, [&](nwFrameWriter& writer) {
        writer.U32(started.jobId);
        writer.U32(started.engineJobId);
        writer.U32(started.totalFiles);
        writer.U64(started.totalBytes);
    });
}

bool nwDecodeJobStarted(const std::uint8_t* body, std::uint32_t length, nwCDNJobStarted& started) {
    nwFrameReader reader(body, length);
    return reader.U32(started.jobId) && reader.U32(started.engineJobId) && reader.U32(started.totalFiles) &&
           reader.U64(started.totalBytes);
}

nwFrame nwEncodeJobProgress(const nwCDNJobProgress& progress) {
    // A null array or a count of 0 or less sends no entries. This clamped value, not entryCount,
    // is what gets written as the count.
    const std::uint32_t count =
        progress.entries == nullptr ? 0 : static_cast<std::uint32_t>(std::max(progress.entryCount, 0));
    // Example: two entries with texts "a" and null give 64 + (65 + 2) + (65 + 1) = 197 bytes.
    std::uint64_t size = kProgressHeadSize;
    for (std::uint32_t i = 0; i < count; ++i) {
        size += kProgressEntryFixedSize + TextSize(progress.entries[i].text);
    }
    return Encoded(CDNLC_JOB_PROGRESS, size, [&](nwFrameWriter& writer) {
        writer.U32(progress.jobId);
        writer.U32(progress.engineJobId);
        writer.U32(progress.unread8);
        writer.U32(progress.totalFiles);
        writer.U32(progress.filesDone);
        writer.U64(progress.totalBytes);
        writer.U64(progress.bytesDone);
        writer.U32(progress.jobSpeed);
        writer.U32(progress.unread40);
        writer.U64(progress.elapsedSeconds);
        writer.Bytes(progress.unread52, sizeof progress.unread52);
        writer.U32(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const nwCDNJobProgressEntry& entry = progress.entries[i];
            writer.Bytes(entry.unread0, sizeof entry.unread0);
            writer.U64(entry.fileTotalBytes);
            writer.U64(entry.fileBytesDone);
            writer.U32(entry.fileSpeed);
            writer.Bytes(entry.unread53, sizeof entry.unread53);
            WriteText(writer, entry.text);
        }
    });
}

bool nwDecodeJobProgress(const std::uint8_t* body, std::uint32_t length, nwCDNJobProgress& progress,
                         std::vector<nwCDNJobProgressEntry>& entries) {
    nwFrameReader reader(body, length);
    // A negative count is refused here because it is cast to unsigned below.
    if (!reader.U32(progress.jobId) || !reader.U32(progress.engineJobId) || !reader.U32(progress.unread8) ||
        !reader.U32(progress.totalFiles) || !reader.U32(progress.filesDone) ||
        !reader.U64(progress.totalBytes) || !reader.U64(progress.bytesDone) ||
        !reader.U32(progress.jobSpeed) || !reader.U32(progress.unread40) ||
        !reader.U64(progress.elapsedSeconds) || !reader.Bytes(progress.unread52, sizeof progress.unread52) ||
        !reader.I32(progress.entryCount) || progress.entryCount < 0) {
        return false;
    }
    const auto count = static_cast<std::uint32_t>(progress.entryCount);
    // Each entry takes its fixed bytes and at least the NUL of its text.
    if (reader.BoundedCount(count, kProgressEntryFixedSize + 1) < count) {
        return false;
    }
    // The vector is sized only after the bound check, so a forged count cannot allocate more
    // entries than the body could carry at 66 bytes each.
    entries.assign(count, nwCDNJobProgressEntry{});
    for (nwCDNJobProgressEntry& entry : entries) {
        if (!ReadEntry(reader, entry)) {
            return false;
        }
    }
    // This is set only on success, and it points into the caller's vector, so it is valid only
    // while that vector is neither resized nor destroyed.
    progress.entries = entries.empty() ? nullptr : entries.data();
    return true;
}

nwFrame nwEncodeJobCompleted(const nwCDNJobCompleted& completed) {
    // 20 is five u32.
    return Encoded(CDNLC_JOB_COMPLETED, 20, [&](nwFrameWriter& writer) {
        writer.U32(completed.jobId);
        writer.U32(completed.engineJobId);
        writer.U32(completed.unread8);
        writer.U32(completed.filesDone);
        writer.U32(completed.filesFailed);
    });
}

bool nwDecodeJobCompleted(const std::uint8_t* body, std::uint32_t length, nwCDNJobCompleted& completed) {
    nwFrameReader reader(body, length);
    return reader.U32(completed.jobId) && reader.U32(completed.engineJobId) &&
           reader.U32(completed.unread8) && reader.U32(completed.filesDone) &&
           reader.U32(completed.filesFailed);
}

nwFrame nwEncodeFileCompleted(const nwCDNFileCompleted& completed) {
    // 8 covers the two ids, then come the fixed unread8 and path fields, then the URL with its
    // NUL.
    const std::uint64_t size = 8 + sizeof completed.unread8 + CDNLC_PATH_FIELD_SIZE + TextSize(completed.url);
    return Encoded(CDNLC_FILE_COMPLETED, size, [&](nwFrameWriter& writer) {
        writer.U32(completed.jobId);
        writer.U32(completed.engineJobId);
        writer.FixedText(completed.unread8, sizeof completed.unread8);
        writer.FixedText(completed.localPath, CDNLC_PATH_FIELD_SIZE);
        WriteText(writer, completed.url);
    });
}

bool nwDecodeFileCompleted(const std::uint8_t* body, std::uint32_t length, nwCDNFileCompleted& completed) {
    nwFrameReader reader(body, length);
    return reader.U32(completed.jobId) && reader.U32(completed.engineJobId) &&
           reader.FixedText(completed.unread8, sizeof completed.unread8) &&
           reader.FixedText(completed.localPath, CDNLC_PATH_FIELD_SIZE) && reader.Text(completed.url);
}

// Same as the plain form, with the reported path read between the local path and the URL. The body
// itself does not say which of the two forms it holds.
bool nwDecodeFileCompletedEx(const std::uint8_t* body, std::uint32_t length,
                             nwCDNFileCompletedEx& completed) {
    nwFrameReader reader(body, length);
    return reader.U32(completed.jobId) && reader.U32(completed.engineJobId) &&
           reader.FixedText(completed.unread8, sizeof completed.unread8) &&
           reader.FixedText(completed.localPath, CDNLC_PATH_FIELD_SIZE) &&
           reader.FixedText(completed.reportedPath, CDNLC_PATH_FIELD_SIZE) && reader.Text(completed.url);
}

nwFrame nwEncodeJobError(const nwCDNJobError& error) {
    // 9 covers the two u32 and the u8 error type, and the 16-byte trailer comes after the message.
    const std::uint64_t size = 9 + TextSize(error.message) + kTrailerSize;
    return Encoded(CDNLC_JOB_ERROR, size, [&](nwFrameWriter& writer) {
        writer.U32(error.jobId);
        writer.U32(error.engineJobId);
        writer.U8(error.errorType);
        WriteText(writer, error.message);
        writer.Bytes(error.trailer, kTrailerSize);
    });
}

bool nwDecodeJobError(const std::uint8_t* body, std::uint32_t length, nwCDNJobError& error) {
    nwFrameReader reader(body, length);
    return reader.U32(error.jobId) && reader.U32(error.engineJobId) && reader.U8(error.errorType) &&
           reader.Text(error.message) && reader.Bytes(error.trailer, kTrailerSize);
}

nwFrame nwEncodeJobFailed(const nwCDNJobFailed& failed) {
    // 8 covers the job id and the unread u32. Unlike the error report, there is no type byte.
    const std::uint64_t size = 8 + TextSize(failed.reason) + kTrailerSize;
    return Encoded(CDNLC_JOB_FAILED, size, [&](nwFrameWriter& writer) {
        writer.U32(failed.jobId);
        writer.U32(failed.unread4);
        WriteText(writer, failed.reason);
        writer.Bytes(failed.trailer, kTrailerSize);
    });
}

bool nwDecodeJobFailed(const std::uint8_t* body, std::uint32_t length, nwCDNJobFailed& failed) {
    nwFrameReader reader(body, length);
    return reader.U32(failed.jobId) && reader.U32(failed.unread4) && reader.Text(failed.reason) &&
           reader.Bytes(failed.trailer, kTrailerSize);
}

bool nwDecodeNetworkNotice(const std::uint8_t* body, std::uint32_t length, nwCDNNetworkNotice& notice) {
    nwFrameReader reader(body, length);
    // The 16 bytes are copied whole with nothing interpreted, and both network notices share this
    // body.
    return reader.Bytes(notice.bytes, sizeof notice.bytes);
}

nwFrame nwEncodeResumeQuery(std::uint32_t jobId) {
    return Encoded(CDNLC_RESUME_QUERY, 4, [&](nwFrameWriter& writer) { writer.U32(jobId); });
}

bool nwDecodeResumeQuery(const std::uint8_t* body, std::uint32_t length, std::uint32_t& jobId) {
    nwFrameReader reader(body, length);
    return reader.U32(jobId);
}

nwFrame nwEncodeEngineStatus(std::uint16_t status) {
    return Encoded(CDNLC_ENGINE_STATUS, 2, [&](nwFrameWriter& writer) { writer.U16(status); });
}

bool nwDecodeEngineStatus(const std::uint8_t* body, std::uint32_t length, std::uint16_t& status) {
    nwFrameReader reader(body, length);
    return reader.U16(status);
}
