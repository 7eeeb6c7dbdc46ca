#pragma once

#include "hivemesh/transport/net/nw_cdn_local_client_listener.h"
#include "tests/port/message_loop_support.h"

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// One progress message as the listener saw it, copied out of the frame.
struct ProgressCopy {
    struct Entry {
        std::uint64_t totalBytes = 0;
        std::uint64_t bytesDone = 0;
        std::uint32_t speed = 0;
        std::string text;
    };
    std::uint32_t jobId = 0;
    std::uint32_t engineJobId = 0;
    std::uint32_t totalFiles = 0;
    std::uint32_t filesDone = 0;
    std::uint64_t totalBytes = 0;
    std::uint64_t bytesDone = 0;
    std::uint32_t jobSpeed = 0;
    std::uint64_t elapsedSeconds = 0;
    std::vector<Entry> entries;
};

// A listener of the local-engine client layer that writes every call as one line of text into `calls`,
// which another thread can wait on, and keeps a copy of every progress message in `progress`. The lines:
//   "connected", "closed", "connect-timeout"
//   "started <job> <engine> files=<n> bytes=<n>"
//   "progress <job> <engine>" (the figures are in `progress`)
//   "file <job> <engine> <local path> <url>"
//   "file-ex <job> <engine> <local path> <reported path> <url>"
//   "completed <job> <engine> <third value> done=<n> failed=<n>"
//   "error <job> <engine> type=<n> <message>"
//   "failed <job> <second value> <reason>"
//   "network-lost", "network-restored", "resume <job>", "status <value>"
// Every call with a context checks that it is `expectedContext`; a mismatch is recorded as "wrong-context".
class RecordingEngineListener : public nwICDNLocalClientEventListener {
public:
    void* expectedContext = nullptr;
    Log<std::string> calls;
    Log<ProgressCopy> progress;

    // The calls so far that begin with `prefix`.
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const;

    void OnCDNLocalClientConnected(void* context) override;
    void OnCDNLocalClientJobStarted(const nwCDNJobStarted* started, void* context) override;
    void OnCDNLocalClientJobFailed(const nwCDNJobFailed* failed, void* context) override;
    void OnCDNLocalClientJobProgress(const nwCDNJobProgress* progress, void* context) override;
    void OnCDNLocalClientFileCompleted(const nwCDNFileCompleted* completed, void* context) override;
    void OnCDNLocalClientFileCompletedEx(const nwCDNFileCompletedEx* completed, void* context) override;
    void OnCDNLocalClientJobCompleted(const nwCDNJobCompleted* completed, void* context) override;
    void OnCDNLocalClientJobError(const nwCDNJobError* error, void* context) override;
    void OnCDNLocalClientNetworkLost(const nwCDNNetworkNotice* notice, void* context) override;
    void OnCDNLocalClientNetworkRestored(const nwCDNNetworkNotice* notice, void* context) override;
    void OnCDNLocalClientClosed(void* context) override;
    void OnCDNLocalClientConnectTimeout(void* context) override;
    void OnCDNLocalClientResumeQuery(std::uint32_t jobId) override;
    void OnCDNLocalClientEngineStatus(std::uint32_t value, void* context) override;

private:
    void Record(const std::string& line, void* context);
};

} // namespace test_support
