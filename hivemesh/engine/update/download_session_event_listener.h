#pragma once

#include <cstdint>
#include <string>

// Why a download session gave up on a file's URL.
constexpr std::uint32_t DOWNLOAD_SESSION_ERR_CONNECT_TIMEOUT = 3; // the transport's client: connect time-out
constexpr std::uint32_t DOWNLOAD_SESSION_ERR_BAD_RESPONSE = 4;    // not 200, or no usable Content-Length (0,
                                                                  // missing, not a number, over the cap)
constexpr std::uint32_t DOWNLOAD_SESSION_ERR_RECEIVE_TIMEOUT =
    5;                                                         // the body ended or failed before its length
constexpr std::uint32_t DOWNLOAD_SESSION_ERR_CLOSED = 6;       // the request could not be opened or sent
                                                               // (scheme, name, refused connection)
constexpr std::uint32_t DOWNLOAD_SESSION_ERR_HOST_UNREACH = 7; // the transport's client: host unreachable

// What a session hands to its owner when a file took its last body: the URL of that body, what it was
// (UPDATE_URL_KIND_*, 0 when the file wrote none) and the file's update result (0 without a file).
struct UpdateSessionResult {
    std::string url;
    std::uint32_t kind = 0;
    std::uint32_t result = 0;
};

// What a download session (CDownloadSession) reports to its owner. Every call carries the context value the
// owner gave the session and arrives on the session's worker thread, under the session's listener binding
// (CListenerBinding). The session is idle (not busy) when Completed or Error arrives, so the owner may start
// it again from inside those calls, or let it go through the reaper (CReaper), whose deletion waits for the
// call to return.
class IDownloadSessionEventListener {
public:
    // A request of the session is being sent.
    virtual void OnDownloadSessionStarted(void* context) = 0;
    // The file took its last body and wants no further URL.
    virtual void OnDownloadSessionCompleted(void* context, const UpdateSessionResult* result) = 0;
    // A request failed (DOWNLOAD_SESSION_ERR_*); the file's download ends with it.
    virtual void OnDownloadSessionError(void* context, std::uint32_t error) = 0;
    // An archive's response was accepted: its Content-Length, before its body.
    virtual void OnDownloadSessionSize(void* context, const std::string& url, std::uint64_t cbTotal) = 0;
    // Bytes of an archive received so far, after every read; at most its Content-Length.
    virtual void OnDownloadSessionProgress(void* context, const std::string& url,
                                           std::uint64_t cbReceived) = 0;

protected:
    ~IDownloadSessionEventListener() = default;
};
