/*
 * Builds the library-to-engine request bodies and frames, and decodes them again on the receiving
 * side. Small fixed-size requests are written into zero-filled std::array bodies through Body. The
 * others (add job, add job file, game code, job-id requests) get an nwFrame sized first and
 * stamped by Finished with a group and message id. A job travels either whole as one ADD_JOB
 * frame, whose URL lists end in NULs, or per file as ADD_JOB_FILE frames, whose URL list carries a
 * u16 length and no NUL. Both encoders refuse a file whose URL list or place is not sendable.
 */
#include "hivemesh/transport/net/nw_cdn_engine_requests.h"

#include "hivemesh/transport/net/nw_cdn_file_place.h"

#include <cstring>
#include <string_view>

namespace {

// The fixed part of a file record: u8 engine flag, u8 file state, u64 size, char[260] folder, char[260]
// file name.
constexpr std::uint32_t kFileFieldsSize = 2 + 8 + 2 * CDNLC_PATH_FIELD_SIZE;
// The job id and file index that ADD_JOB_FILE puts before them, and its u16 URL length after them.
constexpr std::uint32_t kAddJobFileFixedSize = 8 + kFileFieldsSize + 2;

// The header is written once the body is complete. ADD_JOB goes out in NW_GROUP_LOCAL_ENGINE_JOB,
// while the other frames use NW_GROUP_LOCAL_ENGINE.
nwFrame Finished(nwFrame frame, std::uint16_t group, std::uint16_t msgId) {
    frame.WriteFrameHeader(group, msgId);
    return frame;
}

std::string_view FieldText(const char (&field)[CDNLC_PATH_FIELD_SIZE]) {
    // strnlen is bounded by the field size, so a field with no NUL yields its full width and
    // nothing past it is read.
    return std::string_view(field, strnlen(field, sizeof field));
}

// The URL list's length when the file may be sent: a URL list that fits its u16 length field and a place
// inside the folder.
std::optional<std::uint32_t> SendableUrlLength(const nwCDNJobFile& file) {
    // A null URL list is refused before strlen runs, and the folder and file name must pass
    // nwIsEngineFilePlace.
    if (file.urlList == nullptr || !nwIsEngineFilePlace(FieldText(file.folder), FieldText(file.fileName))) {
        return std::nullopt;
    }
    const std::size_t length = std::strlen(file.urlList);
    if (length > CDNLC_MAX_URL_LIST) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(length);
}

void WriteFileFields(nwFrameWriter& writer, const nwCDNJobFile& file) {
    writer.U8(file.engineFlag);
    writer.U8(file.fileState);
    // The signed size goes out as its unsigned bit pattern, and ReadFileFields casts it back.
    writer.U64(static_cast<std::uint64_t>(file.fileSize));
    writer.FixedText(file.folder, CDNLC_PATH_FIELD_SIZE);
    writer.FixedText(file.fileName, CDNLC_PATH_FIELD_SIZE);
}

// A fixed text field: the text up to its first NUL or the field's end.
bool ReadFieldText(nwFrameReader& reader, std::uint32_t fieldSize, std::string& text) {
    // Example: a field holding "ab" followed by NULs reads as a 2-character string, and a field
    // with no NUL is kept whole.
    text.resize(fieldSize);
    if (!reader.Bytes(text.data(), fieldSize)) {
        return false;
    }
    text.resize(strnlen(text.data(), fieldSize));
    return true;
}

bool ReadFileFields(nwFrameReader& reader, nwCDNReceivedFile& file) {
    std::uint64_t size = 0;
    if (!reader.U8(file.engineFlag) || !reader.U8(file.fileState) || !reader.U64(size) ||
        !ReadFieldText(reader, CDNLC_PATH_FIELD_SIZE, file.folder) ||
        !ReadFieldText(reader, CDNLC_PATH_FIELD_SIZE, file.fileName)) {
        return false;
    }
    file.fileSize = static_cast<std::int64_t>(size);
    return true;
}

bool ReadJobHead(nwFrameReader& reader, nwCDNReceivedJob& job) {
    // The file count is checked against CDNLC_MAX_JOB_FILES before the job name is read.
    return reader.U32(job.jobId) && reader.U32(job.fileCount) && job.fileCount <= CDNLC_MAX_JOB_FILES &&
           ReadFieldText(reader, CDNLC_JOB_NAME_SIZE, job.jobName);
}

template <std::size_t Size, class Fill> std::array<std::uint8_t, Size> Body(Fill fill) {
    // The body is value-initialised, so every byte the fill leaves unwritten is zero.
    std::array<std::uint8_t, Size> body{};
    nwFrameWriter writer(body.data(), Size);
    fill(writer);
    return body;
}

} // namespace

std::array<std::uint8_t, CDNLC_SET_MODE_SIZE> nwSetModeBody(std::uint8_t mode) {
    return Body<CDNLC_SET_MODE_SIZE>([&](nwFrameWriter& writer) { writer.U8(mode); });
}

std::array<std::uint8_t, CDNLC_JOB_CODE_SIZE> nwJobCodeBody(const char* code) {
    return Body<CDNLC_JOB_CODE_SIZE>(
        [&](nwFrameWriter& writer) { writer.FixedText(code, CDNLC_JOB_CODE_SIZE); });
}

std::array<std::uint8_t, CDNLC_STOP_JOB_SIZE> nwStopJobBody(const nwCDNStopJob& stop) {
    return Body<CDNLC_STOP_JOB_SIZE>([&](nwFrameWriter& writer) {
        writer.U32(stop.jobId);
        writer.U32(stop.engineJobId);
    });
}

std::array<std::uint8_t, CDNLC_RESUME_REPLY_SIZE> nwResumeReplyBody(const nwCDNResumeReply& reply) {
    return Body<CDNLC_RESUME_REPLY_SIZE>([&](nwFrameWriter& writer) {
        writer.U32(reply.engineJobId);
        writer.U32(reply.jobId);
        // Here the engine job id comes first, the reverse of the stop-job order, and
        // nwDecodeResumeReply reads it in the same order.
        writer.U8(reply.resume);
        writer.U8(reply.applyToAll);
    });
}

std::array<std::uint8_t, CDNLC_ADD_JOB_BEGIN_SIZE>
nwAddJobBeginBody(std::uint32_t jobId, std::uint32_t fileCount, const char* jobName) {
    return Body<CDNLC_ADD_JOB_BEGIN_SIZE>([&](nwFrameWriter& writer) {
        writer.U32(jobId);
        writer.U32(fileCount);
        writer.FixedText(jobName, CDNLC_JOB_NAME_SIZE);
    });
}

std::uint64_t nwAddJobBodySize(const nwCDNJobHeader& job) {
    // Mirrors what nwEncodeAddJob writes: the head, then for each file 530 fixed bytes, the list
    // and its NUL. A null list counts as the NUL alone. Example: a file with a 10-byte list adds
    // 530 + 10 + 1 = 541.
    std::uint64_t size = CDNLC_ADD_JOB_BEGIN_SIZE;
    for (std::uint32_t i = 0; job.files != nullptr && i < job.fileCount; ++i) {
        const char* urlList = job.files[i].urlList;
        size += kFileFieldsSize + 1 + (urlList != nullptr ? std::strlen(urlList) : 0);
    }
    return size;
}

nwFrame nwEncodeCopiedRequest(std::uint16_t msgId, const std::uint8_t* body, std::uint32_t size) {
    nwFrame frame(size);
    // With a null body or a size of zero, nothing is copied into the new frame's body.
    if (size != 0 && body != nullptr) {
        std::memcpy(frame.Body(), body, size);
    }
    return Finished(std::move(frame), NW_GROUP_LOCAL_ENGINE, msgId);
}

nwFrame nwEncodeGameCode(const char* text) {
    nwFrame frame(CDNLC_GAME_CODE_SIZE);
    if (text != nullptr) {
        // At most the field's width is copied, so a text of that length or longer fills the field
        // with no NUL.
        std::memcpy(frame.Body(), text, strnlen(text, CDNLC_GAME_CODE_SIZE));
    }
    return Finished(std::move(frame), NW_GROUP_LOCAL_ENGINE, CDNLC_SET_GAME_CODE);
}

nwFrame nwEncodeJobIdRequest(std::uint16_t msgId, std::uint32_t jobId) {
    nwFrame frame(4);
    nwFrameWriter(frame.Body(), frame.BodySize()).U32(jobId);
    return Finished(std::move(frame), NW_GROUP_LOCAL_ENGINE, msgId);
}

std::optional<nwFrame> nwEncodeAddJob(const nwCDNJobHeader& job) {
    // A nonzero count with no array is refused, while a count of 0 sends only the head.
    if (job.fileCount != 0 && job.files == nullptr) {
        return std::nullopt;
    }
    // Every file is checked before anything is sized or written, so one unsendable file refuses
    // the whole job.
    for (std::uint32_t i = 0; i < job.fileCount; ++i) {
        if (!SendableUrlLength(job.files[i])) {
            return std::nullopt;
        }
    }
    const std::uint64_t bodySize = nwAddJobBodySize(job);
    if (bodySize > NW_MAX_FRAME_LENGTH - NW_FRAME_ALIGNMENT) { // the padded length must stay within the limit
        return std::nullopt;
    }
    nwFrame frame(static_cast<std::uint32_t>(bodySize));
    nwFrameWriter writer(frame.Body(), frame.BodySize());
    writer.U32(job.jobId);
    writer.U32(job.fileCount);
    writer.FixedText(job.jobName, CDNLC_JOB_NAME_SIZE);
    for (std::uint32_t i = 0; i < job.fileCount; ++i) {
        WriteFileFields(writer, job.files[i]);
        // Each list goes out with its NUL (strlen + 1), which is what nwDecodeAddJob reads back as
        // a text.
        writer.Bytes(job.files[i].urlList, static_cast<std::uint32_t>(std::strlen(job.files[i].urlList)) + 1);
    }
    return Finished(std::move(frame), NW_GROUP_LOCAL_ENGINE_JOB, CDNLC_ADD_JOB);
}

std::optional<nwFrame> nwEncodeAddJobFile(const nwCDNJobFile& file) {
    const std::optional<std::uint32_t> urlLength = SendableUrlLength(file);
    if (!urlLength) {
        return std::nullopt;
    }
    // 540 fixed bytes (two ids, the file fields and the u16 length) plus the list, with no NUL.
    nwFrame frame(kAddJobFileFixedSize + *urlLength);
    nwFrameWriter writer(frame.Body(), frame.BodySize());
    writer.U32(file.jobId);
    writer.U32(file.fileIndex);
    WriteFileFields(writer, file);
    // The cast is exact because SendableUrlLength kept the length within CDNLC_MAX_URL_LIST.
    writer.U16(static_cast<std::uint16_t>(*urlLength));
    writer.Bytes(file.urlList, *urlLength);
    return Finished(std::move(frame), NW_GROUP_LOCAL_ENGINE, CDNLC_ADD_JOB_FILE);
}

bool nwDecodeSetMode(const std::uint8_t* body, std::uint32_t length, std::uint8_t& mode) {
    nwFrameReader reader(body, length);
    // Skip makes the decode fail unless the body holds the whole fixed SET_MODE size, not just the
    // mode byte.
    return reader.U8(mode) && reader.Skip(CDNLC_SET_MODE_SIZE - 1);
}

bool nwDecodeFixedTextRequest(const std::uint8_t* body, std::uint32_t length, std::uint32_t fieldSize,
                              std::string& text) {
    nwFrameReader reader(body, length);
    // The caller gives the field width, so this one decoder serves every fixed-text request.
    return ReadFieldText(reader, fieldSize, text);
}

bool nwDecodeStopJob(const std::uint8_t* body, std::uint32_t length, nwCDNStopJob& stop) {
    nwFrameReader reader(body, length);
    return reader.U32(stop.jobId) && reader.U32(stop.engineJobId);
}

bool nwDecodeJobIdRequest(const std::uint8_t* body, std::uint32_t length, std::uint32_t& jobId) {
    nwFrameReader reader(body, length);
    return reader.U32(jobId);
}

bool nwDecodeResumeReply(const std::uint8_t* body, std::uint32_t length, nwCDNResumeReply& reply) {
    nwFrameReader reader(body, length);
    return reader.U32(reply.engineJobId) && reader.U32(reply.jobId) && reader.U8(reply.resume) &&
           reader.U8(reply.applyToAll);
}

bool nwDecodeAddJob(const std::uint8_t* body, std::uint32_t length, nwCDNReceivedJob& job) {
    nwFrameReader reader(body, length);
    if (!ReadJobHead(reader, job)) {
        return false;
    }
    // Each file takes its fixed fields and at least the NUL of its URL list.
    if (reader.BoundedCount(job.fileCount, kFileFieldsSize + 1) < job.fileCount) {
        return false;
    }
    // The files are sized only after the bound check, so a forged count cannot allocate beyond
    // what the body could hold.
    job.files.assign(job.fileCount, nwCDNReceivedFile{});
    for (nwCDNReceivedFile& file : job.files) {
        const char* urlList = nullptr;
        // The URL list must end in a NUL inside the body.
        if (!ReadFileFields(reader, file) || !reader.Text(urlList)) {
            return false;
        }
        file.urlList = urlList;
    }
    return true;
}

bool nwDecodeAddJobBegin(const std::uint8_t* body, std::uint32_t length, nwCDNReceivedJob& job) {
    nwFrameReader reader(body, length);
    // Reads only the head, so no file records come from this body.
    return ReadJobHead(reader, job);
}

bool nwDecodeAddJobFile(const std::uint8_t* body, std::uint32_t length, nwCDNReceivedFile& file) {
    nwFrameReader reader(body, length);
    std::uint16_t urlLength = 0;
    if (!reader.U32(file.jobId) || !reader.U32(file.fileIndex) || !ReadFileFields(reader, file) ||
        !reader.U16(urlLength)) {
        return false;
    }
    // The u16 length caps this allocation at 65535 bytes, and the read that follows checks that
    // the body actually holds them.
    file.urlList.resize(urlLength);
    if (!reader.Bytes(file.urlList.data(), urlLength)) {
        return false;
    }
    // The list is a text as in the whole-job form: a NUL inside the counted bytes ends it there.
    file.urlList.resize(std::strlen(file.urlList.c_str()));
    return true;
}
