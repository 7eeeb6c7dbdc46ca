#pragma once

#include "hivemesh/transport/net/nw_cdn_local_records.h"

#include <cstdint>

// What the local-engine client layer (nwCCDNLocalClientLayer) tells its user, the engine downloader. Called
// on the library thread with the library mutex held; `context` is the value the user gave with the
// listener. Records live only for the call: their texts point into the received frame, so a listener
// copies what it keeps.
class nwICDNLocalClientEventListener {
public:
    // The connection is up.
    virtual void OnCDNLocalClientConnected(void* context) = 0;
    virtual void OnCDNLocalClientJobStarted(const nwCDNJobStarted* started, void* context) = 0;
    virtual void OnCDNLocalClientJobFailed(const nwCDNJobFailed* failed, void* context) = 0;
    virtual void OnCDNLocalClientJobProgress(const nwCDNJobProgress* progress, void* context) = 0;
    virtual void OnCDNLocalClientFileCompleted(const nwCDNFileCompleted* completed, void* context) = 0;
    virtual void OnCDNLocalClientFileCompletedEx(const nwCDNFileCompletedEx* completed, void* context) = 0;
    virtual void OnCDNLocalClientJobCompleted(const nwCDNJobCompleted* completed, void* context) = 0;
    virtual void OnCDNLocalClientJobError(const nwCDNJobError* error, void* context) = 0;
    virtual void OnCDNLocalClientNetworkLost(const nwCDNNetworkNotice* notice, void* context) = 0;
    virtual void OnCDNLocalClientNetworkRestored(const nwCDNNetworkNotice* notice, void* context) = 0;
    // The connection has closed (also after a refused or malformed message, and after a failed connect).
    virtual void OnCDNLocalClientClosed(void* context) = 0;
    // The connect failed or did not complete in time; the close follows.
    virtual void OnCDNLocalClientConnectTimeout(void* context) = 0;
    // The engine asks whether the partly downloaded files of the job are to be continued.
    virtual void OnCDNLocalClientResumeQuery(std::uint32_t jobId) = 0;
    virtual void OnCDNLocalClientEngineStatus(std::uint32_t value, void* context) = 0;

protected:
    ~nwICDNLocalClientEventListener() = default;
};
