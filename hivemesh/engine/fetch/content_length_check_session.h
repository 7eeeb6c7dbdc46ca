#pragma once

#include "hivemesh/engine/fetch/content_length_check_session_event_listener.h"
#include "hivemesh/engine/request/listener_binding.h"
#include "hivemesh/engine/request/session_worker.h"
#include "hivemesh/transport/net/nw_http_client_ex_event_listener.h"

#include <cstdint>
#include <string>

// Asks one URL for its size: one GET on a worker thread of its own, whose status and Content-Length decide
// the outcome; the body is never read. The outcome goes to the listener on the worker, under the listener
// binding's lock (CListenerBinding): the size for a 200 answer with a Content-Length above 0, else a
// failure with the URL.
//
// Begin comes from the checker (the application thread, or the worker of the session before); Stop and
// the destructor come from a thread other than this session's worker.
class CContentLengthCheckSession : public nwIHttpClientExEventListener {
public:
    CContentLengthCheckSession() = default;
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

    // Starts the request on a new worker.
    void Begin();
    // Cancels the running request and waits for the worker.
    void Stop();

    // ---- nwIHttpClientExEventListener (called by the worker) ----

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

    // Reports a failure of this session's URL to the listener.
    void ReportFail();

    CListenerBinding<IContentLengthCheckSessionEventListener> m_listener;
    std::int32_t m_fileIdx = -1;
    std::string m_url;

    // Last: destroyed first, so that no worker outlives the fields it uses.
    CSessionWorker m_worker;
};
