#pragma once

#include "hivemesh/engine/fetch/data_download_session_event_listener.h"
#include "hivemesh/engine/hivemesh.h"
#include "hivemesh/engine/request/listener_binding.h"
#include "hivemesh/engine/request/session_worker.h"
#include "hivemesh/transport/kernel/tz_smart_ptr.h"
#include "hivemesh/transport/net/nw_http_client_ex_event_listener.h"
#include "hivemesh/transport/platform/cp_mutex.h"
#include "port/mutex.h"

#include <cstdint>
#include <string>
#include <vector>

// Fetches one URL whole into memory (the application's file list and skin archive). The request runs on a
// worker thread of its own, which calls this session's listener operations; the session reports the
// outcome to its listener (done, or a failure code) and ticks it once a second on the library thread
// while the download runs.
//
// The body is kept in a buffer sized from the response's Content-Length, which must not exceed the
// library's data-download cap. It stays readable after the download ended, until the next download's
// request starts.
//
// Threads and locks: Begin, Stop, GetSize and GetData come from the application thread; none of them may
// be called with the library mutex held, because Begin and Stop wait for the worker, and the worker takes
// the library mutex to stop the tick. The session's own lock guards the body. Reports run under the
// listener binding's lock (CListenerBinding): the tick's on the library thread, under the library mutex;
// the worker's after it stopped the tick, without it. The order: hivemesh/engine/lock_order.md.
class CDataDownloadSession : public nwIHttpClientExEventListener {
public:
    // `libraryMutex` is the library's cpCMutex: the lock of the tick timer and its keep-alive.
    explicit CDataDownloadSession(const tzSmartPtr& libraryMutex);
    // Stops a running download (its request is cancelled) and waits for the worker.
    ~CDataDownloadSession() override;
    CDataDownloadSession(const CDataDownloadSession&) = delete;
    CDataDownloadSession& operator=(const CDataDownloadSession&) = delete;

    // The listener of every report from now on; null for none. Waits for a report in progress.
    void SetListener(IDataDownloadSessionEventListener* listener);

    // Starts downloading `url`; an empty or null URL does nothing. A download still running is waited for
    // first (it reports as usual).
    void Begin(const char* url);
    // Stops the tick, cancels the running request and waits for the worker. A download stopped this way
    // reports nothing.
    void Stop();

    // The body's announced length: HIVEMESH_OK with *out set, or HIVEMESH_ERR_FAILED (*out untouched) while
    // it is 0.
    std::uint32_t GetSize(std::uint64_t* out);
    // Copies the body into inout->pData when inout->cbData equals the announced length and the session
    // holds a body of exactly that length: HIVEMESH_OK; else HIVEMESH_ERR_FAILED and nothing is copied.
    std::uint32_t GetData(HIVEMESH_DATA_BUFFER* inout);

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
    // The timer callback, once a second on the library thread under the library mutex.
    static void OnTick(void* context);

    void StartWorker(const std::string& url);
    void StartTick();
    void StopTick();
    // Drops the body of the last response.
    void ResetBody();
    // Whether the response's body buffer was made (false when its length is over the cap).
    bool HasBodyBuffer();
    // Stops the tick and reports the outcome, unless the download is being stopped.
    void ReportComplete();
    void ReportFail(std::uint32_t code);

    CListenerBinding<IDataDownloadSessionEventListener> m_listener;
    tzSmartPtr m_spLibraryMutex;
    tzSmartPtr m_spTickTimer GUARDED_BY(g_libraryMutex);
    std::string m_url;

    port::Mutex m_lock;
    std::vector<std::uint8_t> m_body GUARDED_BY(m_lock);
    std::uint64_t m_received GUARDED_BY(m_lock) = 0;

    // Last: destroyed first, so that no worker outlives the fields it uses.
    CSessionWorker m_worker;
};
