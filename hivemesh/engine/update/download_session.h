#pragma once

#include "hivemesh/engine/request/listener_binding.h"
#include "hivemesh/engine/request/session_worker.h"
#include "hivemesh/engine/update/download_session_event_listener.h"
#include "hivemesh/engine/update/progress_file.h"
#include "hivemesh/transport/net/nw_http_client_ex_event_listener.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// Fetches the URLs of one update file (IProgressFile) whole into memory, one GET per URL, and hands each
// body to the file in one piece. The file says which URL comes next (its digest file, then its archive);
// the session goes on while the file wants another URL and then reports to its owner (completed, or an
// error code). For the file's archive URL it also reports the size and the bytes received.
//
// The body is held in one block of Content-Length bytes, which must not exceed the library's update body
// cap (a larger or unreadable length is a bad response); it is dropped once the file has taken it.
//
// Threads: BeginDownload comes from the owner's thread (or from a worker that is ending, for the file's next
// URL); each request runs on a worker thread of its own, which calls the file and reports to the owner
// under the listener binding (CListenerBinding). BeginDownload is called only on a session that is not
// busy. The owner detaches the session before deleting it; deleting it, also from inside its own report,
// stops it: the running request is cancelled, no further URL is fetched and nothing more is reported, and
// the destructor waits for the worker unless it runs on that worker (then the library's stop joins it). The
// file and the owner stay valid until the destructor has returned.
class CDownloadSession : public nwIHttpClientExEventListener {
public:
    // Reports to `listener` from the start, with the session itself as the context value.
    explicit CDownloadSession(IDownloadSessionEventListener* listener);
    ~CDownloadSession() override;
    CDownloadSession(const CDownloadSession&) = delete;
    CDownloadSession& operator=(const CDownloadSession&) = delete;

    // (nullptr, nullptr) detaches; a detached session reports nothing. Waits for a report in progress on
    // another thread.
    void SetListener(IDownloadSessionEventListener* listener, void* context);
    // The file to fetch; null for none.
    void SetProgressFile(IProgressFile* file) { m_file = file; }

    // Fetches the file's current URL. Nothing at all (no request, no report) without a file or when the
    // file gives no URL.
    void BeginDownload();
    // The URL being fetched, or fetched last.
    void GetUrl(std::string& out) const { out = m_url; }
    // True from BeginDownload until the file's download ended, just before the owner hears of the end.
    bool IsBusy() const { return m_busy; }

    // ---- nwIHttpClientExEventListener (called by the worker) ----

    void OnHttpClientExConnected(std::uint32_t context) override;
    void OnHttpClientExResponse(std::uint32_t context) override;
    // Copies the bytes into the body, up to the Content-Length, and gives how many it took.
    std::int32_t OnHttpClientExReceiveData(std::uint32_t context, const std::uint8_t* data,
                                           std::uint32_t length) override;
    void OnHttpClientExReceiveComplete(std::uint32_t context) override;
    void OnHttpClientExSendComplete(std::uint32_t context) override;
    void OnHttpClientExClosed(std::uint32_t context) override;
    void OnHttpClientExConnectTimeout(std::uint32_t context) override;
    void OnHttpClientExReceiveTimeout(std::uint32_t context) override;
    void OnHttpClientExHostUnreach(std::uint32_t context) override;

protected:
    // Sends the request for the current URL. Here that is the request helper on a worker thread of the
    // session's own. The road over the transport's own HTTP client (a connection context with its client
    // layer, which calls the operations above on the library thread) comes in beside it with that client.
    // Tests stand in for that road by overriding this.
    virtual void StartRequest();

private:
    static void HttpProc(SessionThreadParam param);

    // Ends the file's download with an error report (unless the session is being stopped).
    void ReportError(std::uint32_t error);
    bool HasBody() const { return m_body != nullptr; }

    CListenerBinding<IDownloadSessionEventListener> m_listener;
    IProgressFile* m_file = nullptr;
    std::string m_url;
    std::uint32_t m_urlKind = UPDATE_URL_KIND_NONE;
    std::atomic<bool> m_busy{false};

    // Touched only by the worker of the request in flight.
    std::unique_ptr<std::uint8_t[]> m_body; // Content-Length bytes; null when refused or taken
    std::uint64_t m_bodySize = 0;
    std::uint64_t m_received = 0;

    // Last: destroyed first, so that no worker outlives the fields it uses.
    CSessionWorker m_worker;
};
