#pragma once

#include "hivemesh/transport/net/nw_cdn_local_records.h"
#include "hivemesh/transport/net/nw_frame.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The messages from the library to the download engine (nw_cdn_local_records.h): the client layer encodes
// them, the engine decodes them. Encoders give whole frames, header written and body zero-padded, ready to
// send. Decoders read a received body through nwFrameReader and answer false when the body does not hold
// the message's layout; the bytes after it (the frame's padding) are not read.

// The fixed bodies that the client layer's senders copy, made from their fields.
std::array<std::uint8_t, CDNLC_SET_MODE_SIZE> nwSetModeBody(std::uint8_t mode);
std::array<std::uint8_t, CDNLC_JOB_CODE_SIZE> nwJobCodeBody(const char* code); // at most 19 characters kept
std::array<std::uint8_t, CDNLC_STOP_JOB_SIZE> nwStopJobBody(const nwCDNStopJob& stop);
std::array<std::uint8_t, CDNLC_RESUME_REPLY_SIZE> nwResumeReplyBody(const nwCDNResumeReply& reply);
// u32 job id, u32 file count, the job name in 33 bytes (at most 32 characters kept).
std::array<std::uint8_t, CDNLC_ADD_JOB_BEGIN_SIZE>
nwAddJobBeginBody(std::uint32_t jobId, std::uint32_t fileCount, const char* jobName);

// The body size of CDNLC_ADD_JOB for the job: 41 plus, per file, 531 and its URL list's length.
std::uint64_t nwAddJobBodySize(const nwCDNJobHeader& job);
// A job whose whole-job body would be this many bytes or more goes out split: CDNLC_ADD_JOB_BEGIN, one
// CDNLC_ADD_JOB_FILE per file, CDNLC_ADD_JOB_END.
inline constexpr std::uint64_t CDNLC_ADD_JOB_SPLIT_SIZE = 0x1FC00;

// A message whose body is `size` bytes copied from `body` (CDNLC_SET_MODE, CDNLC_JOB_CODE,
// CDNLC_STOP_JOB, CDNLC_MSG_13, CDNLC_RESUME_REPLY, CDNLC_ADD_JOB_BEGIN, and CDNLC_ENGINE_STATUS with no
// body). Exactly the stated count is copied, whatever the caller's buffer holds.
nwFrame nwEncodeCopiedRequest(std::uint16_t msgId, const std::uint8_t* body, std::uint32_t size);
// CDNLC_SET_GAME_CODE: the text in a 260-byte field, without a terminator when it fills all 260 bytes, all
// zero for null.
nwFrame nwEncodeGameCode(const char* text);
// CDNLC_JOB_ANNOUNCE and CDNLC_ADD_JOB_END: the u32 job id.
nwFrame nwEncodeJobIdRequest(std::uint16_t msgId, std::uint32_t jobId);

// CDNLC_ADD_JOB (group NW_GROUP_LOCAL_ENGINE_JOB): u32 job id, u32 file count n, char[33] job name, then per
// file: u8 engine flag, u8 file state, u64 size, char[260] folder, char[260] file name, the URL list as
// text (531 + URL length bytes). Refused (nothing) when a file has no URL list or one longer than
// CDNLC_MAX_URL_LIST, when its place fails nwIsEngineFilePlace, or when the body would pass the frame
// limit: nothing of a refused job is sent.
std::optional<nwFrame> nwEncodeAddJob(const nwCDNJobHeader& job);
// CDNLC_ADD_JOB_FILE: u32 job id, u32 file index, u8 engine flag, u8 file state, u64 size, char[260]
// folder, char[260] file name, u16 URL length L, then the L bytes of the URL list without a terminator
// (540 + L bytes). Refused like a file of nwEncodeAddJob.
std::optional<nwFrame> nwEncodeAddJobFile(const nwCDNJobFile& file);

bool nwDecodeSetMode(const std::uint8_t* body, std::uint32_t length, std::uint8_t& mode);
// CDNLC_JOB_CODE (a 20-byte field) and CDNLC_SET_GAME_CODE (260): the text up to its first NUL or the
// field's end.
bool nwDecodeFixedTextRequest(const std::uint8_t* body, std::uint32_t length, std::uint32_t fieldSize,
                              std::string& text);
bool nwDecodeStopJob(const std::uint8_t* body, std::uint32_t length, nwCDNStopJob& stop);
// CDNLC_JOB_ANNOUNCE and CDNLC_ADD_JOB_END.
bool nwDecodeJobIdRequest(const std::uint8_t* body, std::uint32_t length, std::uint32_t& jobId);
bool nwDecodeResumeReply(const std::uint8_t* body, std::uint32_t length, nwCDNResumeReply& reply);
// CDNLC_ADD_JOB: the job with its files. The file count is checked against CDNLC_MAX_JOB_FILES and what the
// body can hold before anything is sized from it.
bool nwDecodeAddJob(const std::uint8_t* body, std::uint32_t length, nwCDNReceivedJob& job);
// CDNLC_ADD_JOB_BEGIN: the job without files; a file count above CDNLC_MAX_JOB_FILES is refused.
bool nwDecodeAddJobBegin(const std::uint8_t* body, std::uint32_t length, nwCDNReceivedJob& job);
// CDNLC_ADD_JOB_FILE: one file of a split job; its URL list is counted, and a NUL inside the count ends it.
bool nwDecodeAddJobFile(const std::uint8_t* body, std::uint32_t length, nwCDNReceivedFile& file);
