#pragma once

#include "hivemesh/transport/net/nw_cdn_local_records.h"
#include "hivemesh/transport/net/nw_frame.h"

#include <cstdint>
#include <vector>

// The messages from the download engine to the library (nw_cdn_local_records.h), all in group
// NW_GROUP_LOCAL_ENGINE: the engine encodes them, the client layer decodes them. Encoders give whole frames,
// header written and body zero-padded, ready to send; a fixed text field keeps at most its size - 1 bytes
// of the text and a NUL. Decoders read a received body through nwFrameReader: fixed fields are copied and
// end in a NUL at their last byte at the latest, a text must end with its NUL inside the body and becomes a
// pointer into it. A body that does not hold the layout decodes as false; the bytes after the layout (the
// frame's padding) are not read.

// CDNLC_JOB_STARTED: u32 job id, u32 engine job id, u32 total files, u64 total bytes.
nwFrame nwEncodeJobStarted(const nwCDNJobStarted& started);
bool nwDecodeJobStarted(const std::uint8_t* body, std::uint32_t length, nwCDNJobStarted& started);

// CDNLC_JOB_PROGRESS: the 64-byte head (u32 job id, u32 engine job id, u32, u32 total files, u32 files
// done, u64 total bytes, u64 bytes done, u32 job speed, u32, u64 elapsed seconds, 8 bytes, i32 entry count
// n), then n entries of 65 fixed bytes (33 bytes, u64 file total, u64 file done, u32 file speed, 12 bytes)
// and a text each. The encoder writes the record's entries (none for a count of 0 or less).
nwFrame nwEncodeJobProgress(const nwCDNJobProgress& progress);
// The decoder refuses a negative count and a count larger than the body can hold (each entry takes at least
// 66 bytes) before it sizes `entries`; `progress.entries` then points into `entries`, or is null for none.
bool nwDecodeJobProgress(const std::uint8_t* body, std::uint32_t length, nwCDNJobProgress& progress,
                         std::vector<nwCDNJobProgressEntry>& entries);

// CDNLC_JOB_COMPLETED: five u32 (job id, engine job id, a value the library does not read, files done,
// files failed).
nwFrame nwEncodeJobCompleted(const nwCDNJobCompleted& completed);
bool nwDecodeJobCompleted(const std::uint8_t* body, std::uint32_t length, nwCDNJobCompleted& completed);

// CDNLC_FILE_COMPLETED: u32 job id, u32 engine job id, char[33], char[260] local path, the URL as text.
nwFrame nwEncodeFileCompleted(const nwCDNFileCompleted& completed);
bool nwDecodeFileCompleted(const std::uint8_t* body, std::uint32_t length, nwCDNFileCompleted& completed);

// CDNLC_FILE_COMPLETED_EX: as CDNLC_FILE_COMPLETED with a char[260] reported path after the local path.
bool nwDecodeFileCompletedEx(const std::uint8_t* body, std::uint32_t length, nwCDNFileCompletedEx& completed);

// CDNLC_JOB_ERROR: u32 job id, u32 engine job id, u8 error type, the message as text, 16 bytes.
nwFrame nwEncodeJobError(const nwCDNJobError& error);
bool nwDecodeJobError(const std::uint8_t* body, std::uint32_t length, nwCDNJobError& error);

// CDNLC_JOB_FAILED: u32 job id, u32, the reason as text, 16 bytes.
nwFrame nwEncodeJobFailed(const nwCDNJobFailed& failed);
bool nwDecodeJobFailed(const std::uint8_t* body, std::uint32_t length, nwCDNJobFailed& failed);

// CDNLC_NETWORK_LOST and CDNLC_NETWORK_RESTORED: 16 bytes.
bool nwDecodeNetworkNotice(const std::uint8_t* body, std::uint32_t length, nwCDNNetworkNotice& notice);

// CDNLC_RESUME_QUERY: u32 job id.
nwFrame nwEncodeResumeQuery(std::uint32_t jobId);
bool nwDecodeResumeQuery(const std::uint8_t* body, std::uint32_t length, std::uint32_t& jobId);

// CDNLC_ENGINE_STATUS: u16 status value.
nwFrame nwEncodeEngineStatus(std::uint16_t status);
bool nwDecodeEngineStatus(const std::uint8_t* body, std::uint32_t length, std::uint16_t& status);
