#pragma once

#include "hivemesh/transport/net/nw_cdn_local_records.h"
#include "localengine/aria2_downloads.h"
#include "localengine/engine_connection.h"
#include "localengine/engine_folder_pins.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The engine's model of the jobs its clients hand it.

enum class EngineFileState {
    Waiting,     // not given to aria2 yet
    Queued,      // given to aria2, which has not started it
    Downloading, // aria2 runs it
    Done,        // complete under its own name and reported
    Failed,      // refused, failed by aria2, or failed by the test script
};

struct EngineFile {
    nwCDNReceivedFile fields; // as received: folder + fileName is the path reported back
    EngineFileState state = EngineFileState::Waiting;
    std::optional<Aria2Downloads::Gid> download; // while Queued or Downloading
    std::uint64_t size = 0;                      // once Done: its size on disk; once Failed: as far as known

    // The size the job was given for the file; 0 when unknown.
    std::uint64_t KnownSize() const {
        return fields.fileSize > 0 ? static_cast<std::uint64_t>(fields.fileSize) : 0;
    }
    std::string Path() const { return fields.folder + fields.fileName; }
};

enum class EngineJobState {
    AwaitingResumeReply, // asked whether to continue partly downloaded files
    Running,             // its files are with aria2
    HeldOnDiskFull,      // reported disk full; waits to be stopped or added again
    Stopped,             // stopped by its client
    Ended,               // completed or failed: reported, and freed at the end of the turn
};

// A job is its client's: the key is the connection that added it and the library's job id, so that two
// clients numbering their jobs alike never meet.
using EngineJobKey = std::pair<EngineConnection::Id, std::uint32_t>;

struct EngineJob {
    EngineJobKey key;
    std::uint32_t engineJobId = 0; // ours
    std::uint8_t mode = 2;         // 1 normal, 2 high speed
    std::vector<EngineFile> files;
    EngineFolderPins folderPins; // its files' folders as they were when the job arrived
    EngineJobState state = EngineJobState::Running;
    bool startOver = false; // the resume answer was "no": the downloads begin again from byte 0 (the
                            // files' own names stay until a completed download replaces them)
    std::chrono::steady_clock::time_point started{};
    std::uint64_t elapsedReported = 0; // seconds of the last progress message
    std::uint64_t bytesReported = 0;   // bytes done of the last progress message: never reported less

    // Bookkeeping that keeps the progress work in proportion to the files aria2 runs, not the job's size.
    std::size_t nextToQueue = 0;       // the files before it went to aria2 or ended
    std::set<std::size_t> downloading; // the files aria2 runs, by index
    std::uint32_t filesDone = 0;
    std::uint32_t filesFailed = 0;
    std::uint64_t settledBytes = 0;   // sizes of the Done and Failed files
    std::uint64_t doneBytes = 0;      // sizes of the Done files
    std::uint64_t unstartedBytes = 0; // known sizes of the Waiting and Queued files

    std::uint32_t jobId() const { return key.second; }
    EngineConnection::Id owner() const { return key.first; }
    // The job runs, or waits for its client's answer.
    bool Active() const {
        return state == EngineJobState::Running || state == EngineJobState::AwaitingResumeReply;
    }
    bool Settled() const { return filesDone + filesFailed == files.size(); }
};

// The engine job ids: one per job of a client for as long as the client stays, so that a job added again
// keeps its id. Counted from 1; never 0 or 0xFFFFFFFF (the library's "none yet"). A client keeps at most
// kMaxRemembered ids; past that the ids of jobs it no longer holds are forgotten.
class EngineJobIds {
public:
    static constexpr std::size_t kMaxRemembered = 4096;

    // The id of the job, made on first use; `known` tells whether the job had one already. `held` tells
    // whether the engine still holds a job, for forgetting the others.
    std::uint32_t IdFor(const EngineJobKey& key, bool& known,
                        const std::function<bool(const EngineJobKey&)>& held);
    void ForgetClient(EngineConnection::Id client);

private:
    std::map<EngineJobKey, std::uint32_t> ids_;
    std::map<EngineConnection::Id, std::size_t> perClient_;
    std::uint32_t next_ = 1;
};
