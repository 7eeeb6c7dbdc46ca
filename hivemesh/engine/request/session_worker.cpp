/*
 * Runs and stops the worker threads of one download session, and runs the common head of each
 * attempt's HTTP request. Start adds a CWorkerThread to m_threads under m_mutex and first joins
 * workers whose body has returned. Wait, one waiter at a time through m_waitMutex, moves one
 * joinable worker out of the list, joins it outside m_mutex, then erases its entry, so the joined
 * worker can still take m_mutex while it ends. MarkStopping raises the stopping and cancel flags
 * and wakes PauseUnlessStopping; ClearStopping lowers both again. RunHead opens the request,
 * stores status and length in the worker, and ends with either OnHttpClientExClosed or
 * OnHttpClientExResponse.
 */
#include "hivemesh/engine/request/session_worker.h"

#include "hivemesh/transport/platform/ut_log.h"

#include <algorithm>

namespace {

// An empty list contains nothing, so an empty acceptedStatuses refuses every response.
bool Contains(const std::vector<std::uint32_t>& statuses, std::uint32_t status) {
    return std::find(statuses.begin(), statuses.end(), status) != statuses.end();
}

} // namespace

CSessionWorker::CSessionWorker() = default;

CSessionWorker::~CSessionWorker() {
    // Never on a worker of this session (see the header): every worker is joined here.
    Wait();
}

// The lambda captures `param` by value, so the worker runs on its own copy even if the caller's
// parameter goes before the thread starts.
bool CSessionWorker::Start(Procedure procedure, const SessionThreadParam& param) {
    return Start([procedure, param] { procedure(param); });
}

bool CSessionWorker::Start(std::function<void()> body) {
    port::MutexLock lock(m_mutex);
    // Tested under m_mutex, the lock MarkStopping sets the mark under: a Start that races a stop
    // is either listed before the mark, and Wait then joins it, or refused.
    if (m_stopping)
        return false;
    // Pruning on each Start keeps m_threads from gaining an entry for every attempt of a long
    // session; the new worker is appended last and so becomes the current one.
    JoinEndedLocked();
    m_threads.emplace_back(std::move(body));
    return true;
}

void CSessionWorker::JoinEndedLocked() {
    const auto self = std::this_thread::get_id();
    std::erase_if(m_threads, [self](CWorkerThread& worker) {
        // A thread never joins itself, and an entry whose thread Wait has moved out is no longer
        // joinable; both stay listed.
        if (!worker.HasEnded() || worker.Id() == self || !worker.Joinable())
            return false;
        worker.Join(); // it has returned from its procedure: the join is immediate
        return true;
    });
}

void CSessionWorker::Wait() {
    // Without this test a worker would try to join its own thread.
    if (IsOnWorker())
        return;
    port::MutexLock waitLock(m_waitMutex);
    // A worker may start its successor before it ends; keep joining until none is left. A thread being
    // joined stays listed, so that it still counts as a worker (its own Wait returns at once).
    for (;;) {
        CWorkerThread next;
        {
            port::MutexLock lock(m_mutex);
            // The first joinable entry is the oldest, so workers are joined in the order they
            // started; a successor started meanwhile is found on a later pass.
            const auto found = std::find_if(m_threads.begin(), m_threads.end(),
                                            [](const CWorkerThread& worker) { return worker.Joinable(); });
            if (found == m_threads.end())
                return;
            // Moved out under the lock and joined after it is released: the joined worker may call
            // Start or IsOnWorker, which take m_mutex. The moved-from entry keeps its Id but is
            // not joinable, so a later search skips it.
            next = std::move(*found);
        }
        const std::thread::id id = next.Id();
        next.Join();
        // Only the entry that the joined thread left: once that thread has ended, the system may give its id
        // to a worker started meanwhile, whose entry stays (erasing it would join that worker here, under
        // the lock that the worker takes).
        port::MutexLock lock(m_mutex);
        std::erase_if(m_threads,
                      [id](const CWorkerThread& worker) { return !worker.Joinable() && worker.Id() == id; });
    }
}

void CSessionWorker::MarkStopping() {
    port::MutexLock lock(m_mutex);
    m_stopping = true;
    // m_cancel is the flag the requests watch through CancelFlag; m_stopping is what Start and
    // PauseUnlessStopping read.
    m_cancel = true;
    // Set and notified under m_mutex, which PauseUnlessStopping holds between testing m_stopping
    // and waiting, so the wake-up cannot slip between them.
    m_stopMarked.notify_all();
}

bool CSessionWorker::PauseUnlessStopping(std::chrono::milliseconds pause) {
    // The deadline is fixed once, so wake-ups do not lengthen the pause: a 500 ms pause woken at
    // 200 ms without the mark waits again only until the same deadline.
    const auto until = std::chrono::steady_clock::now() + pause;
    port::MutexLock lock(m_mutex);
    // Leaves on the mark or on timeout; a wake-up without the mark loops back to wait.
    while (!m_stopping && lock.waitUntil(m_stopMarked, until) != std::cv_status::timeout) {
    }
    // Read after the loop, so a mark set just as the wait times out still gives false.
    return !m_stopping;
}

bool CSessionWorker::IsStopping() const {
    return m_stopping;
}

void CSessionWorker::ClearStopping() {
    port::MutexLock lock(m_mutex);
    m_stopping = false;
    m_cancel = false;
}

bool CSessionWorker::IsOnWorker() const {
    const auto self = std::this_thread::get_id();
    port::MutexLock lock(m_mutex);
    return std::any_of(m_threads.begin(), m_threads.end(),
                       [self](const CWorkerThread& worker) { return worker.Id() == self; });
}

void CSessionWorker::SetResponse(std::uint32_t status, std::uint64_t contentLength) {
    m_status = status;
    m_contentLength = contentLength;
}

CSessionHttpCall::CSessionHttpCall(const SessionThreadParam& param, const SessionHttpSteps& steps)
    : m_param(param), m_steps(steps) {}

std::int32_t CSessionHttpCall::RunHead(CSessionWorker& worker, InetHeaderMap* headers) {
    ut_LogPrintf("[SDK]%s::HttpProc(url=%s)", m_steps.className, m_param.strUrl.c_str());
    // Cleared first, so a reader of the worker does not see the previous attempt's status or
    // length while this open runs.
    worker.SetResponse(0, 0);

    nwIHttpClientExEventListener* owner = m_param.pOwner;
    const std::uint32_t context = m_param.dwContext;
    // `this` is the callback's context, which StatusCallback casts back; the request is a member
    // of this call, so the call outlives it.
    const std::int32_t opened =
        m_request.Open(m_param.strUrl, &CSessionHttpCall::StatusCallback, this, headers, worker.CancelFlag());
    // Any nonzero result of the open is passed back unchanged, after the owner hears
    // OnHttpClientExClosed.
    if (opened != 0) {
        m_request.Close();
        owner->OnHttpClientExClosed(context);
        return opened;
    }

    // The status is narrowed to 32 bits; the length is asked for as a 64-bit number.
    m_status = static_cast<std::uint32_t>(m_request.GetHeaderNumber(HTTP_QUERY_STATUS_CODE));
    m_contentLength = m_request.GetHeaderNumber(HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER64);
    worker.SetResponse(m_status, m_contentLength);
    if (m_steps.readsBody)
        m_request.GetHeaderText(HTTP_QUERY_CONTENT_TYPE); // asked for as the request always did; unused

    // Both must hold: an accepted status with a Content-Length of 0 is refused, as is a 1024-byte
    // response whose status is not listed.
    const bool accepted = m_contentLength > 0 && Contains(m_steps.acceptedStatuses, m_status);
    if (!accepted) {
        m_request.Close();
        owner->OnHttpClientExClosed(context);
        return SESSION_E_NOT_ACCEPTED;
    }
    // Closed before the owner's call, because nothing touches the request's owner or worker after
    // it; a class that reads the body keeps the request open for Request().
    if (!m_steps.readsBody || Contains(m_steps.statusesWithoutBody, m_status))
        m_request.Close();
    owner->OnHttpClientExResponse(context);
    return 0;
}

void CSessionHttpCall::StatusCallback(void* context, std::uint32_t status, const void* info,
                                      std::uint32_t infoLength) {
    // Runs inside the request's calls, with the `this` that RunHead passed to Open as context.
    const auto* call = static_cast<const CSessionHttpCall*>(context);
    const char* className = call->m_steps.className;
    // info is used as text only when it has a length; otherwise an empty string is logged.
    const char* text = infoLength > 0 ? static_cast<const char*>(info) : "";
    // A byte count only when info is non-null and exactly 4 bytes long; any other shape logs 0.
    const std::uint32_t bytes =
        infoLength == sizeof(std::uint32_t) && info ? *static_cast<const std::uint32_t*>(info) : 0;
    switch (status) {
    case INTERNET_STATUS_RESOLVING_NAME:
        ut_LogPrintf("[SDK]%s::InetStatusCallback(RESOLVING_NAME): %s", className, text);
        break;
    case INTERNET_STATUS_NAME_RESOLVED:
        ut_LogPrintf("[SDK]%s::InetStatusCallback(NAME_RESOLVED): %s", className, text);
        break;
    case INTERNET_STATUS_CONNECTED_TO_SERVER:
        ut_LogPrintf("[SDK]%s::InetStatusCallback(CONNECTED_TO_SERVER): %s", className, text);
        break;
    case INTERNET_STATUS_SENDING_REQUEST:
        // The only status that reaches the owner; every other case only logs or is ignored.
        call->m_param.pOwner->OnHttpClientExConnected(call->m_param.dwContext);
        break;
    case INTERNET_STATUS_REQUEST_SENT:
        ut_LogPrintf("[SDK]%s::InetStatusCallback(REQUEST_SENT): %u bytes", className, bytes);
        break;
    case INTERNET_STATUS_RESPONSE_RECEIVED:
        ut_LogPrintf("[SDK]%s::InetStatusCallback(RESPONSE_RECEIVED): %u bytes", className, bytes);
        break;
    case INTERNET_STATUS_CONNECTION_CLOSED: {
        const std::string line = std::string("[SDK]") + className + "::InetStatusCallback(CONNECTION_CLOSED)";
        ut_LogWrite(line.c_str());
        break;
    }
    default:
        break;
    }
}
