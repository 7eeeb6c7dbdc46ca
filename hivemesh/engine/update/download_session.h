#pragma once

#include "hivemesh/engine/request/listener_binding.h"
#include "hivemesh/engine/request/session_worker.h"
#include "hivemesh/engine/update/download_session_event_listener.h"
#include "hivemesh/engine/update/progress_file.h"
#include "hivemesh/transport/net/nw_http_client_ex_event_listener.h"
#include "hivemesh/transport/net/nw_http_get_connection.h"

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
// Two roads carry the requests:
// - the request helper (the default): each request on a worker thread of its own, redirects followed
//   inside the request; every report comes from that worker;
// - the transport's own HTTP client: each request on a connection of the library thread (connect time-out
//   and idle limit 4 s each), opened on the session's worker, which finds the host's address before it
//   takes the library mutex (a slow resolution never stalls the library thread); the connection reports
//   the start, the size and the progress on the library thread with the library mutex held. A redirect is a
//   bad response on this road; a connection that ends while the body comes in is a body cut short (as on the
//   other road), and a host found unreachable, a refused connection or one not made in time are reported as
//   the client reports them. The end of each request (the body handed to the file, the next URL, the
//   completion or the error) is handed to a worker thread of the session's own, so that the owner hears it,
//   and starts whatever follows, as on the other road.
//
// Threads: BeginDownload comes from the owner's thread (or from a worker that is ending, for the file's next
// URL); it only starts a worker, on either road, so a caller may hold its own locks and the library mutex.
// The file is called, and the owner hears the end of a file's download, on a worker of the session under
// the listener binding (CListenerBinding). BeginDownload is called only on a session that is not busy.
// Deleting the session stops it: the running request is cancelled, no further URL is fetched and nothing
// more is reported, and the destructor waits for the worker. An owner that lets the session go inside its
// final report hands it to the reaper (CReaper), which deletes it once the report has returned; any other
// deletion comes from a thread that does not hold the library mutex, after a detach. The file and the owner
// stay valid until the destructor has returned.
class CDownloadSession : public nwIHttpClientExEventListener {
public:
    enum class Road { RequestHelper, Transport };

    // Reports to `listener` from the start, with the session itself as the context value.
    explicit CDownloadSession(IDownloadSessionEventListener* listener, Road road = Road::RequestHelper);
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

    // ---- nwIHttpClientExEventListener (called by the worker, or by the transport's client) ----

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
    // Sends the request for the current URL on the session's road. Tests stand in for a road by
    // overriding this.
    virtual void StartRequest();

private:
    static void HttpProc(SessionThreadParam param);
    // The end of a request on the transport, on the session's worker: the body taken, or the error in
    // the parameter's context word.
    static void TakeBodyProc(SessionThreadParam param);
    static void ReportErrorProc(SessionThreadParam param);

    bool OnTransport() const { return m_road == Road::Transport; }
    // The request on the transport, on the session's worker: finds the host's address, then opens the
    // connection and sends the GET under the library mutex.
    static void OpenProc(SessionThreadParam param);
    // Reads the status and the Content-Length from the client; false when they are not a 200 answer with a
    // decimal length above 0.
    bool ReadTransportHead();
    // Makes the body block for the response's Content-Length; false when the length is over the cap or no
    // block can be had.
    bool MakeBody();
    // Ends the request with `error`: on the transport the connection goes first and the report is made on
    // the session's worker.
    void EndWithError(std::uint32_t error);
    // Lets the transport's connection go (under the library mutex).
    void ReleaseConnection();
    // Lets the connection go and runs `procedure` on the session's worker (nothing once stopping). The
    // last act of a call from the client: the session may be gone when it returns.
    void HandEndToWorker(CSessionWorker::Procedure procedure, std::uint32_t error);

    // Hands the whole body to the file, then fetches its next URL or reports the completion.
    void TakeBody();
    // Ends the file's download with an error report (unless the session is being stopped).
    void ReportError(std::uint32_t error);
    bool HasBody() const { return m_body != nullptr; }

    const Road m_road;
    CListenerBinding<IDownloadSessionEventListener> m_listener;
    IProgressFile* m_file = nullptr;
    std::string m_url;
    std::uint32_t m_urlKind = UPDATE_URL_KIND_NONE;
    std::atomic<bool> m_busy{false};

    // Touched only by the worker of the request in flight (on the transport: by the client until the end
    // is handed to the worker).
    std::unique_ptr<std::uint8_t[]> m_body; // Content-Length bytes; null when refused or taken
    std::uint64_t m_bodySize = 0;
    std::uint64_t m_received = 0;

    // The transport road's request, under the library mutex. `m_connectionOpen` is set once it is opened
    // and cleared once it is released (both under that mutex), so that a session whose request has ended
    // is deleted without the library mutex: its end is reported while its listener binding is held, and
    // the library thread takes that binding under the mutex while the connection lives.
    nwCHttpGetConnection m_connection;
    std::atomic<bool> m_connectionOpen{false};

    // Last: destroyed first, so that no worker outlives the fields it uses.
    CSessionWorker m_worker;
};
