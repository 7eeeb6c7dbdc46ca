#pragma once

#include "hivemesh/engine/job_file_entry.h"
#include "hivemesh/engine/plain_http/platform_session_mirrors.h"
#include "hivemesh/engine/request/listener_binding.h"
#include "hivemesh/engine/request/session_worker.h"
#include "hivemesh/transport/net/nw_http_client_ex_event_listener.h"

#include <cstdint>

// What a size-check session reports to its checker, with the context the checker gave.
class IPlatformFileSizeCheckSessionEventListener {
public:
    // The file's size is known (written into the entry) and fits in the free space of its folder.
    virtual void OnFileSizeChecked(void* context) = 0;
    // The check failed: HIVEMESH_JOBERR_DISK_FULL (the file does not fit, or the free space is unknown)
    // or HIVEMESH_JOBERR_DOWNLOAD_FAILED (no URL answered).
    virtual void OnFileSizeCheckFailed(void* context, std::uint32_t code, const char* url) = 0;

protected:
    ~IPlatformFileSizeCheckSessionEventListener() = default;
};

// Finds one file's size: asks the file's mirror URLs in order for their Content-Length (three attempts per
// URL, the head only) and checks that the file fits in the free space of its folder's file system. Each
// attempt runs on a worker thread of its own, which calls the listener under the listener binding's lock
// (CListenerBinding). Deleting the session cancels the running request and waits for its worker, unless it
// runs on that worker.
class CPlatformFileSizeCheckSession : public nwIHttpClientExEventListener {
public:
    // Reports to `listener`, with the session itself as the context.
    explicit CPlatformFileSizeCheckSession(IPlatformFileSizeCheckSessionEventListener* listener);
    ~CPlatformFileSizeCheckSession() override;
    CPlatformFileSizeCheckSession(const CPlatformFileSizeCheckSession&) = delete;
    CPlatformFileSizeCheckSession& operator=(const CPlatformFileSizeCheckSession&) = delete;

    // (nullptr, nullptr) detaches. Waits for a report in progress: never called from inside one.
    void SetListener(IPlatformFileSizeCheckSessionEventListener* listener, void* context);
    // Checks `entry` (the checker's copy, which must outlive the session); the size found goes into it.
    void Start(JobFileEntry* entry);

    // ---- nwIHttpClientExEventListener (called by the workers) ----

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

    // Starts the next attempt: three on each URL in turn, then the check fails.
    void Attempt();
    void Fail(std::uint32_t code);
    void WaitThread();

    CSessionWorker m_worker;
    SessionThreadParam m_threadParam;
    JobFileEntry* m_entry = nullptr;
    CPlatformMirrors m_mirrors;
    int m_attempts = 0;
    CListenerBinding<IPlatformFileSizeCheckSessionEventListener> m_listener;
};
