#pragma once

#include <cstdint>

class CJob;
class tzICDNLocalClientLayer;

// How a job travels to the download engine: its code, its download mode, its announcement, then the job
// with its files, as one whole-job message while it stays below kEngineJobSplitSize and as begin, one
// message per file and end from there on.

// The size by which a job is split: 41 + the sum over its files of (531 + the length of the URL list).
inline constexpr std::uint64_t kEngineJobSplitSize = 0x1FC00; // 130 048

std::uint64_t EngineJobMessageSize(const CJob& job);

// Whether the job fits the engine's messages: at most CDNLC_MAX_JOB_FILES files, each with a URL list that is
// not empty and not longer than CDNLC_MAX_URL_LIST, a folder and a name that fit their fields and keep the
// file inside its folder (nwIsEngineFilePlace). A job that fails is not sent at all, so the engine never
// holds half of it.
bool IsEngineSendable(const CJob& job);

// Sends, in this order: the job's code (only when it has one), the mode (2 when the job's start flag is
// set, else 1), the announcement (only when the job is announced), then the job whole or split. A file
// already reported whole goes with its size on disk where the job gives none. Call it only for a job that
// IsEngineSendable accepted. On the library thread or under the library mutex.
void SendEngineJob(tzICDNLocalClientLayer& layer, CJob& job);
