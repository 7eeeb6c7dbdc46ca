#pragma once

#include "hivemesh/engine/request/inet_request.h"
#include "hivemesh/engine/request/worker_thread.h"
#include "hivemesh/transport/net/nw_http_client_ex_event_listener.h"
#include "port/mutex.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The parameter of a session's worker: the session whose listener operations the worker calls, the
// context word handed to every listener call (the sessions set 0) and the URL of the request.
struct SessionThreadParam {
    nwIHttpClientExEventListener* pOwner = nullptr;
    std::uint32_t dwContext = 0;
    std::string strUrl;
};

// The worker threads of one download session. Each attempt runs on a thread of its own, on a copy of the
// parameter; a worker may start its successor from inside its final listener call and then end. Every
// session owns one of these and stops through it: MarkStopping keeps further workers from starting and
// cancels the running request, Wait then waits for the current worker and any successor started before
// the mark. The destructor joins every worker; it never runs on one of them: an owner that lets a session go
// inside its worker's report hands the session to the reaper (CReaper).
class CSessionWorker {
public:
    using Procedure = void (*)(SessionThreadParam param);

    CSessionWorker();
    ~CSessionWorker();
    CSessionWorker(const CSessionWorker&) = delete;
    CSessionWorker& operator=(const CSessionWorker&) = delete;

    // Starts a worker running `procedure` on a copy of `param`; it becomes the current worker. Workers that
    // ended are joined here. Returns false, starting nothing, once the stopping mark is set.
    bool Start(Procedure procedure, const SessionThreadParam& param);
    // The same for a worker that runs `body` (for an owner that is not a session).
    bool Start(std::function<void()> body);
    // Waits until no worker of this session runs any more. Returns at once on a worker of this session.
    void Wait();

    void MarkStopping();
    bool IsStopping() const;
    // Waits for `pause` unless the stopping mark is set first; false when it is set.
    bool PauseUnlessStopping(std::chrono::milliseconds pause);
    // Clears the stopping mark and the cancel flag, so that the session can start workers again.
    void ClearStopping();

    // True on a worker thread of this session.
    bool IsOnWorker() const;
    // Raised by MarkStopping; the workers hand it to their request so that a stop ends it at once.
    const std::atomic<bool>* CancelFlag() const { return &m_cancel; }

    // The status and the Content-Length of the last response, written by the worker.
    std::uint32_t Status() const { return m_status; }
    std::uint64_t ContentLength() const { return m_contentLength; }
    void SetResponse(std::uint32_t status, std::uint64_t contentLength);

private:
    void JoinEndedLocked() REQUIRES(m_mutex);

    port::Mutex m_waitMutex; // one waiter joins at a time
    mutable port::Mutex m_mutex ACQUIRED_AFTER(m_waitMutex);
    // Started and not yet joined (empty while a waiter joins it); the last one is the current worker.
    std::vector<CWorkerThread> m_threads GUARDED_BY(m_mutex);
    std::condition_variable m_stopMarked; // notified by MarkStopping, under m_mutex
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_cancel{false};
    std::atomic<std::uint32_t> m_status{0};
    std::atomic<std::uint64_t> m_contentLength{0};
};

// What one session class does in the shared worker procedure.
struct SessionHttpSteps {
    const char* className;                       // for the log lines, e.g. "CPlatformSession"
    std::vector<std::uint32_t> acceptedStatuses; // a Content-Length of 0 is never accepted
    bool readsBody;                              // false: the request is closed before OnHttpClientExResponse
    std::vector<std::uint32_t> statusesWithoutBody{}; // accepted, but closed like a class that reads no body
};

// Result of a refused response (status outside the accepted set, or no Content-Length).
constexpr std::int32_t SESSION_E_NOT_ACCEPTED = static_cast<std::int32_t>(0x80070002);

// One attempt of a session's worker: its copy of the parameter and its request. The request's status
// callback logs the progress with the class name and calls the owner's OnHttpClientExConnected when the
// request is being sent. Lives on the worker's stack; closes the request when it goes. `steps` is the
// class's constant and must outlive the call.
class CSessionHttpCall {
public:
    CSessionHttpCall(const SessionThreadParam& param, const SessionHttpSteps& steps);
    CSessionHttpCall(const CSessionHttpCall&) = delete;
    CSessionHttpCall& operator=(const CSessionHttpCall&) = delete;

    // The common head of every session's worker: logs "[SDK]<class>::HttpProc(url=%s)", clears the worker's
    // status and length, opens the request (with the worker's cancel flag and `headers`, which may be
    // null), stores status and Content-Length in `worker`, refuses a response outside the accepted set
    // (close, OnHttpClientExClosed, SESSION_E_NOT_ACCEPTED) and calls OnHttpClientExResponse; a response
    // whose body is not read has its request closed before that call. A failed open closes the request,
    // calls OnHttpClientExClosed and returns the open's result. Returns 0 after OnHttpClientExResponse; a
    // class that reads the body then reads it from Request(). After the listener call that may end the
    // attempt neither the session nor `worker` is touched again, and the request is closed before it (its
    // status callback writes the log), so that the worker does nothing more once its session may be gone.
    std::int32_t RunHead(CSessionWorker& worker, InetHeaderMap* headers);

    CInetRequest& Request() { return m_request; }
    const SessionThreadParam& Param() const { return m_param; }
    std::uint32_t Status() const { return m_status; }
    std::uint64_t ContentLength() const { return m_contentLength; }

private:
    static void StatusCallback(void* context, std::uint32_t status, const void* info,
                               std::uint32_t infoLength);

    SessionThreadParam m_param;
    const SessionHttpSteps& m_steps;
    std::uint32_t m_status = 0;
    std::uint64_t m_contentLength = 0;
    CInetRequest m_request;
};
