#pragma once

#include "hivemesh/transport/net/nw_cdn_local_records.h"
#include "localengine/aria2_downloads.h"
#include "localengine/engine_connection.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The engine's model of the jobs the library hands it.

enum class EngineFileState {
    Waiting,     // not begun
    Downloading, // its aria2 download runs
    Done,        // reported complete
    Failed,      // refused, failed by aria2, or failed by the test script
};

struct EngineFile {
    nwCDNReceivedFile fields; // as received: folder + fileName is the path reported back
    EngineFileState state = EngineFileState::Waiting;
    std::optional<Aria2Downloads::Gid> download; // while Downloading
    std::uint64_t bytesDone = 0;                 // once Done: its size on disk

    // The size the job was given for the file; 0 when unknown.
    std::uint64_t KnownSize() const {
        return fields.fileSize > 0 ? static_cast<std::uint64_t>(fields.fileSize) : 0;
    }
    std::string Path() const { return fields.folder + fields.fileName; }
};

enum class EngineJobState {
    AwaitingResumeReply, // asked whether to continue partly downloaded files
    Running,             // one file after the other
    HeldOnDiskFull,      // reported disk full; waits to be stopped or added again
    Stopped,             // stopped by the library, or its client went away
    Ended,               // completed or failed: reported to the library
};

struct EngineJob {
    std::uint32_t jobId = 0;       // the library's
    std::uint32_t engineJobId = 0; // ours
    std::string name;
    EngineConnection::Id owner = 0; // the connection that reports go to
    std::uint8_t mode = 2;          // 1 normal, 2 high speed
    std::vector<EngineFile> files;
    std::size_t current = 0; // the file downloading or next to begin
    EngineJobState state = EngineJobState::Running;
    bool startOver = false; // the resume answer was "no": partial files begin again from byte 0
    std::chrono::steady_clock::time_point started{};
    std::uint64_t elapsedReported = 0; // seconds of the last progress message

    // The job runs, or waits for the library's answer: it counts as running and belongs to its client.
    bool Active() const {
        return state == EngineJobState::Running || state == EngineJobState::AwaitingResumeReply;
    }
    std::uint32_t Count(EngineFileState fileState) const;
};

// The engine job ids: one per job id of the library for the life of the program, so that a job added again
// keeps its id. Counted from 1; never 0 or 0xFFFFFFFF (the library's "none yet").
class EngineJobIds {
public:
    // The id of the job, made on first use; `known` tells whether the job had one already.
    std::uint32_t IdFor(std::uint32_t jobId, bool& known);

private:
    std::map<std::uint32_t, std::uint32_t> ids_;
    std::uint32_t next_ = 1;
};
