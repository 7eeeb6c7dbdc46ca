#pragma once

#include "hivemesh/engine/fetch/content_length_check_session_event_listener.h"
#include "hivemesh/engine/request/listener_binding.h"
#include "hivemesh/engine/request/session_worker.h"
#include "hivemesh/transport/net/nw_http_client_ex_event_listener.h"
#include "hivemesh/transport/net/nw_http_get_connection.h"

#include <cstdint>
#include <string>

// Asks one URL for its size: one GET whose status and Content-Length decide the outcome; the body is never
// read. The outcome goes to the listener under the listener binding's lock (CListenerBinding): the size
// for a 200 answer with a Content-Length above 0, else a failure with the URL.
//
// Two roads carry the request:
// - the request helper (the default): each request on a worker thread of its own, 100 ms after Begin;
//   redirects are followed inside the request; the outcome is reported on the worker;
// - the transport's own HTTP client: the request on a connection of the library thread (idle limit 3 s),
//   the outcome reported there with the library mutex held. An answer that is not a size, a closed
//   connection and a time-out try the URL again, three attempts in all; 301, 302 and 303 are followed
//   (http and https only, never from https to http, NW_HTTP_MAX_REDIRECTS at most) and start the count of
//   attempts again; a host found unreachable is reported at once. A URL that cannot be requested fails
//   its attempts without a request (a Location is requested as the server wrote it, nwHttpTarget::AsSent).
//   Each attempt opens its connection on the session's worker, which finds the host's address before it
//   takes the library mutex, so that a slow resolution never stalls the library thread.
//
// Begin comes from the checker (the application thread, or the thread that reported the session before)
// without the checker's lock; on the transport road it takes the library mutex, and an outcome known at
// once is reported inside it. Stop and the destructor come from a thread other than this session's
// worker, without the library mutex (on the transport road they wait for the worker, which takes it, and
// then take it, which also waits for a report in progress).
class CContentLengthCheckSession : public nwIHttpClientExEventListener {
public:
    enum class Road { RequestHelper, Transport };

    explicit CContentLengthCheckSession(Road road = Road::RequestHelper) : m_road(road) {}
    // Stops the request and waits for the worker.
    ~CContentLengthCheckSession() override;
    CContentLengthCheckSession(const CContentLengthCheckSession&) = delete;
    CContentLengthCheckSession& operator=(const CContentLengthCheckSession&) = delete;

    // The listener of the outcome; null for none. Waits for a report in progress, unless called from
    // inside it.
    void SetListener(IContentLengthCheckSessionEventListener* listener);
    // A null or empty text leaves the URL as it is; else the URL becomes the text before the first '|'
    // (only the first of a list of mirrors is asked).
    void SetURL(const char* url);
    void SetFile(std::int32_t fileIdx, const char* url);

    std::int32_t GetFileIndex() const { return m_fileIdx; }
    const std::string& GetURL() const { return m_url; }

    // Starts the request.
    void Begin();
    // Cancels the running request and waits for the worker; no request starts afterwards.
    void Stop();

    // ---- nwIHttpClientExEventListener (called by the worker or the transport) ----

    void OnHttpClientExConnected(std::uint32_t context) override;
    void OnHttpClientExResponse(std::uint32_t context) override;
    std::int32_t OnHttpClientExReceiveData(std::uint32_t context, const std::uint8_t* data,
                                           std::uint32_t length) override;
    void OnHttpClientExReceiveComplete(std::uint32_t context) override;
    void OnHttpClientExSendComplete(std::uint32_t context) override;
    void OnHttpClientExClosed(std::uint32_t context) override;
    void OnHttpClientExConnectTimeout(std::uint32_t context) override;
    void OnHttpClientExReceiveTimeout(std::uint32_t context) override;
    void OnHttpClientExHostUnreach(std::uint32_t context) override;

private:
    static void HttpProc(SessionThreadParam param);
    // An attempt on the transport, on the session's worker: finds the address of the URL in the parameter,
    // then opens the connection and sends the GET under the library mutex (the attempt ends as a closed
    // connection when the host gives no address or the URL cannot be requested).
    static void OpenProc(SessionThreadParam param);

    bool OnTransport() const { return m_road == Road::Transport; }
    // The status of the last response.
    std::uint32_t Status() const;
    // One attempt on the transport (its connection opened by OpenProc), or the failure once the attempts
    // are spent. Under the library mutex.
    void BeginOnTransportLocked();
    // The answer of a request on the transport: the size, a redirect to follow, or another attempt.
    void OnTransportResponseLocked();
    // A request that failed: the log line is written, then the request helper's failure is reported; on
    // the transport `statusText` is kept for the log, the connection goes and another attempt begins
    // (under the library mutex).
    void EndAttempt(std::string statusText, const std::string& logLine);
    // Ends the session's tries with a failure of its URL.
    void FailOnTransportLocked();

    // Reports a failure of this session's URL to the listener.
    void ReportFail();

    const Road m_road;
    CListenerBinding<IContentLengthCheckSessionEventListener> m_listener;
    std::int32_t m_fileIdx = -1;
    std::string m_url;

    // The transport road's state, under the library mutex.
    nwCHttpGetConnection m_connection;
    std::uint32_t m_attempts = 0;  // attempts made since the start or the last redirect
    std::uint32_t m_redirects = 0; // redirects followed
    std::string m_redirectUrl;     // where the next attempt goes (as sent), when not empty
    std::string m_statusText;      // why the last attempt failed, for the log
    std::uint32_t m_status = 0;
    std::uint64_t m_contentLength = 0;

    // Last: destroyed first, so that no worker outlives the fields it uses.
    CSessionWorker m_worker;
};
