#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The local-engine protocol: the messages between the library's client layer (nwCCDNLocalClientLayer) and
// the download engine program (localengine/), carried in frames (nw_frame.h) of group
// NW_GROUP_LOCAL_ENGINE, the whole-job message in NW_GROUP_LOCAL_ENGINE_JOB. Bodies are packed and
// little-endian. A fixed text field holds a NUL-terminated text padded with zero bytes; a "text" is a
// NUL-terminated string of any length. The job id is the library's id of a job; the engine job id is the
// one the engine gives it (never 0 or 0xFFFFFFFF).
//
// This header names the messages and the records both sides work with; nw_cdn_engine_requests.h (library
// to engine) and nw_cdn_engine_reports.h (engine to library) encode and decode them, each layout once.

// ---- Messages to the engine (group NW_GROUP_LOCAL_ENGINE unless stated) ----

inline constexpr std::uint16_t CDNLC_SET_MODE = 0; // 17 bytes: u8 mode (1 normal, 2 high speed), 16 zero
inline constexpr std::uint16_t CDNLC_JOB_CODE = 1; // 20 bytes: the job's code, zero-padded
inline constexpr std::uint16_t CDNLC_STOP_JOB = 3; // 8 bytes: u32 job id, u32 engine job id
inline constexpr std::uint16_t CDNLC_SET_GAME_CODE = 12; // 260 bytes: the game code, zero-padded
inline constexpr std::uint16_t CDNLC_MSG_13 = 13;        // 9 bytes copied from the caller
inline constexpr std::uint16_t CDNLC_ADD_JOB = 14;       // NW_GROUP_LOCAL_ENGINE_JOB: the whole job
inline constexpr std::uint16_t CDNLC_JOB_ANNOUNCE = 17;  // 4 bytes: u32 job id
inline constexpr std::uint16_t CDNLC_RESUME_REPLY = 18;  // 10 bytes: u32 engine job id, u32 job id, u8, u8
inline constexpr std::uint16_t CDNLC_ADD_JOB_BEGIN = 19; // 41 bytes: u32 job id, u32 file count, char[33]
inline constexpr std::uint16_t CDNLC_ADD_JOB_FILE = 20;  // one file of a job begun with ADD_JOB_BEGIN
inline constexpr std::uint16_t CDNLC_ADD_JOB_END = 21;   // 4 bytes: u32 job id
inline constexpr std::uint16_t CDNLC_ENGINE_STATUS = 22; // to the engine: empty; from it: u16 status

// ---- Messages from the engine (group NW_GROUP_LOCAL_ENGINE) ----

inline constexpr std::uint16_t CDNLC_JOB_STARTED = 4;
inline constexpr std::uint16_t CDNLC_JOB_PROGRESS = 5;
inline constexpr std::uint16_t CDNLC_JOB_COMPLETED = 6;
inline constexpr std::uint16_t CDNLC_FILE_COMPLETED = 7;
inline constexpr std::uint16_t CDNLC_JOB_ERROR = 8;
inline constexpr std::uint16_t CDNLC_NETWORK_LOST = 9;
inline constexpr std::uint16_t CDNLC_NETWORK_RESTORED = 10;
inline constexpr std::uint16_t CDNLC_JOB_FAILED = 11;
inline constexpr std::uint16_t CDNLC_FILE_COMPLETED_EX = 15;
inline constexpr std::uint16_t CDNLC_RESUME_QUERY = 16;

// Sizes of the fixed bodies and fields.
inline constexpr std::uint32_t CDNLC_SET_MODE_SIZE = 17;
inline constexpr std::uint32_t CDNLC_JOB_CODE_SIZE = 20;
inline constexpr std::uint32_t CDNLC_STOP_JOB_SIZE = 8;
inline constexpr std::uint32_t CDNLC_GAME_CODE_SIZE = 260;
inline constexpr std::uint32_t CDNLC_MSG_13_SIZE = 9;
inline constexpr std::uint32_t CDNLC_RESUME_REPLY_SIZE = 10;
inline constexpr std::uint32_t CDNLC_ADD_JOB_BEGIN_SIZE = 41;
inline constexpr std::uint32_t CDNLC_JOB_NAME_SIZE = 33;    // at most 32 characters
inline constexpr std::uint32_t CDNLC_PATH_FIELD_SIZE = 260; // a folder or a file name: at most 259 bytes
// The longest URL list a job message carries: its length travels in a u16 field, and the library keeps its
// lists below 32 768 bytes.
inline constexpr std::uint32_t CDNLC_MAX_URL_LIST = 32767;
// The most files one job may hold. The engine keeps a job's files while it runs it, and a split job announces
// its count before its files arrive: the count is refused beyond this. A game of many small files stays far
// below it, and each file costs the engine a few hundred bytes, so the largest job costs it tens of MiB.
inline constexpr std::uint32_t CDNLC_MAX_JOB_FILES = 65536;

// Error type of CDNLC_JOB_ERROR.
inline constexpr std::uint8_t CDNLC_ERROR_DISK_FULL = 1;

// ---- Records of the messages to the engine ----

// One file of a job as the library hands it to SendAddJob / SendAddJobFile. The whole-job message leaves
// out the job id and the index of each file.
struct nwCDNJobFile {
    std::uint32_t jobId = 0;
    std::uint32_t fileIndex = 0; // 0-based
    std::uint8_t engineFlag = 0;
    std::uint8_t fileState = 0;
    std::int64_t fileSize = -1; // -1 when unknown; travels as its 8 bytes
    char folder[CDNLC_PATH_FIELD_SIZE] = {};
    char fileName[CDNLC_PATH_FIELD_SIZE] = {};
    const char* urlList = nullptr; // one URL, or mirrors separated by '|'
};

// A whole job for SendAddJob.
struct nwCDNJobHeader {
    std::uint32_t jobId = 0;
    std::uint32_t fileCount = 0;
    char jobName[CDNLC_JOB_NAME_SIZE] = {};
    const nwCDNJobFile* files = nullptr; // fileCount records
};

// A file of a job as the engine received it (whole-job message or ADD_JOB_FILE), the texts copied out of
// the frame. Fixed fields are cut at their first NUL or at the field's end.
struct nwCDNReceivedFile {
    std::uint32_t jobId = 0;     // ADD_JOB_FILE only
    std::uint32_t fileIndex = 0; // ADD_JOB_FILE only
    std::uint8_t engineFlag = 0;
    std::uint8_t fileState = 0;
    std::int64_t fileSize = -1;
    std::string folder;
    std::string fileName;
    std::string urlList;
};

// A job as the engine received it: the whole-job message (with its files) or ADD_JOB_BEGIN (without).
struct nwCDNReceivedJob {
    std::uint32_t jobId = 0;
    std::uint32_t fileCount = 0;
    std::string jobName;
    std::vector<nwCDNReceivedFile> files;
};

struct nwCDNStopJob {
    std::uint32_t jobId = 0;
    std::uint32_t engineJobId = 0;
};

struct nwCDNResumeReply {
    std::uint32_t engineJobId = 0;
    std::uint32_t jobId = 0;
    std::uint8_t resume = 0;     // 1: continue the partly downloaded files; 0: start them over
    std::uint8_t applyToAll = 0; // 1: the answer holds for the questions still to come
};

// ---- Records of the messages from the engine ----
// Decoded by the client layer for its listener. A record lives only for the listener call; its text
// pointers point into the received frame, and the listener copies what it keeps. Fields the library does
// not read are passed on as they came.

// CDNLC_JOB_STARTED (20 bytes).
struct nwCDNJobStarted {
    std::uint32_t jobId = 0;
    std::uint32_t engineJobId = 0;
    std::uint32_t totalFiles = 0;
    std::uint64_t totalBytes = 0;
};

// One entry of CDNLC_JOB_PROGRESS: 65 fixed bytes on the wire, then a text.
struct nwCDNJobProgressEntry {
    std::uint8_t unread0[33] = {};
    std::uint64_t fileTotalBytes = 0; // offset 33
    std::uint64_t fileBytesDone = 0;  // offset 41
    std::uint32_t fileSpeed = 0;      // offset 49, bytes per second
    std::uint8_t unread53[12] = {};
    const char* text = nullptr; // the file's name, as the engine gives it
};

// CDNLC_JOB_PROGRESS: a 64-byte head, then entryCount entries.
struct nwCDNJobProgress {
    std::uint32_t jobId = 0;
    std::uint32_t engineJobId = 0;
    std::uint32_t unread8 = 0;
    std::uint32_t totalFiles = 0;
    std::uint32_t filesDone = 0;
    std::uint64_t totalBytes = 0;
    std::uint64_t bytesDone = 0;
    std::uint32_t jobSpeed = 0; // bytes per second
    std::uint32_t unread40 = 0;
    std::uint64_t elapsedSeconds = 0;
    std::uint8_t unread52[8] = {};
    std::int32_t entryCount = 0;
    const nwCDNJobProgressEntry* entries = nullptr; // entryCount entries; null when there are none
};

// CDNLC_JOB_COMPLETED: five u32.
struct nwCDNJobCompleted {
    std::uint32_t jobId = 0;
    std::uint32_t engineJobId = 0;
    std::uint32_t unread8 = 0;
    std::uint32_t filesDone = 0;
    std::uint32_t filesFailed = 0;
};

// CDNLC_FILE_COMPLETED.
struct nwCDNFileCompleted {
    std::uint32_t jobId = 0;
    std::uint32_t engineJobId = 0;
    char unread8[33] = {};
    char localPath[CDNLC_PATH_FIELD_SIZE] = {}; // the job's folder followed by the file's name
    const char* url = nullptr;                  // the file's URL list
};

// CDNLC_FILE_COMPLETED_EX.
struct nwCDNFileCompletedEx {
    std::uint32_t jobId = 0;
    std::uint32_t engineJobId = 0;
    char unread8[33] = {};
    char localPath[CDNLC_PATH_FIELD_SIZE] = {};
    char reportedPath[CDNLC_PATH_FIELD_SIZE] = {};
    const char* url = nullptr;
};

// CDNLC_JOB_ERROR.
struct nwCDNJobError {
    std::uint32_t jobId = 0;
    std::uint32_t engineJobId = 0;
    std::uint8_t errorType = 0; // CDNLC_ERROR_DISK_FULL, or a type the library ignores
    const char* message = nullptr;
    std::uint8_t trailer[16] = {};
};

// CDNLC_JOB_FAILED.
struct nwCDNJobFailed {
    std::uint32_t jobId = 0;
    std::uint32_t unread4 = 0;
    const char* reason = nullptr;
    std::uint8_t trailer[16] = {};
};

// CDNLC_NETWORK_LOST and CDNLC_NETWORK_RESTORED: 16 bytes the library does not read.
struct nwCDNNetworkNotice {
    std::uint8_t bytes[16] = {};
};
