/*
 * Asks a server for the size of one file and reports it, or a failure, to the listener, by one of
 * two roads chosen by OnTransport. Without the transport, Begin starts a worker whose HttpProc
 * runs one head request, and the callbacks report at once. With it, each attempt opens a
 * connection on a worker thread and sends a GET. Responses, closes and timeouts then start the
 * next attempt, follow a redirect, or fail once three attempts of one URL have ended. Stop marks
 * the worker stopping and waits for it before the connection is released.
 */
#include "hivemesh/engine/fetch/content_length_check_session.h"

#include "hivemesh/transport/net/nw_http_url.h"
#include "hivemesh/transport/platform/cp_mutex.h"
#include "hivemesh/transport/platform/cp_qos.h"
#include "hivemesh/transport/platform/plf_text.h"
#include "hivemesh/transport/platform/ut_log.h"

#include <chrono>
#include <thread>

namespace {

// Each request of the request helper waits this long before it starts.
constexpr std::chrono::milliseconds kStartPause{100};

const SessionHttpSteps kSteps{"CContentLengthCheckSession", {200}, false};

// The transport road: attempts of one URL, and how long a connection may stall.
constexpr std::uint32_t kTransportAttempts = 3;
constexpr std::uint32_t kTransportIdleSeconds = 3;

} // namespace

CContentLengthCheckSession::~CContentLengthCheckSession() {
    // Stop runs first so the worker is marked stopping and waited for before the members it uses
    // go away.
    Stop();
}

void CContentLengthCheckSession::SetListener(IContentLengthCheckSessionEventListener* listener) {
    m_listener.Set(listener, nullptr);
}

void CContentLengthCheckSession::SetURL(const char* url) {
    // A null or empty url leaves the previous m_url in place.
    if (url == nullptr || *url == '\0') {
        return;
    }
    const std::string text = url;
    // Only the text before the first '|' is kept: "a|b" keeps "a". A text without '|' is kept
    // whole, because find then gives npos.
    m_url = text.substr(0, text.find('|'));
}

void CContentLengthCheckSession::SetFile(std::int32_t fileIdx, const char* url) {
    // The index is stored even when the URL is ignored, and every listener call reports this
    // index.
    m_fileIdx = fileIdx;
    SetURL(url);
}

void CContentLengthCheckSession::Begin() {
    // On the transport road the first attempt starts under the library mutex, like every later
    // one.
    if (OnTransport()) {
        const cpCMutexGuard lock(cp_GetLibraryMutex());
        BeginOnTransportLocked();
        return;
    }
    const SessionThreadParam param{this, 0, m_url};
    m_worker.Start(&CContentLengthCheckSession::HttpProc, param);
}

void CContentLengthCheckSession::Stop() {
    // Marking comes first so that an OpenProc already running sees the stop once it holds the
    // mutex and returns without opening. The connection is released only after the wait.
    m_worker.MarkStopping();
    m_worker.Wait();
    if (OnTransport()) {
        const cpCMutexGuard lock(cp_GetLibraryMutex());
        m_connection.Release();
    }
}

std::uint32_t CContentLengthCheckSession::Status() const {
    // The transport road keeps the status of its own last response, while the other road asks the
    // worker.
    return OnTransport() ? m_status : m_worker.Status();
}

void CContentLengthCheckSession::HttpProc(SessionThreadParam param) {
    std::this_thread::sleep_for(kStartPause);
    auto* self = static_cast<CContentLengthCheckSession*>(param.pOwner);
    CSessionHttpCall call(param, kSteps);
    // The head's outcome ends the attempt: OnHttpClientExResponse or OnHttpClientExClosed.
    call.RunHead(self->m_worker, nullptr);
}

void CContentLengthCheckSession::OnHttpClientExConnected(std::uint32_t /*context*/) {}

void CContentLengthCheckSession::OnHttpClientExResponse(std::uint32_t /*context*/) {
    // On the transport road the result is read from the connection's layer. The other road reports
    // the length the worker recorded.
    if (OnTransport()) {
        OnTransportResponseLocked();
        return;
    }
    m_listener.Call([this](IContentLengthCheckSessionEventListener& listener, void*) {
        listener.OnContentLengthCheckSessionComplete(m_fileIdx, m_worker.ContentLength());
    });
}

std::int32_t CContentLengthCheckSession::OnHttpClientExReceiveData(std::uint32_t /*context*/,
                                                                   const std::uint8_t* /*data*/,
                                                                   std::uint32_t length) {
    // Nothing is kept, and the full length is given back for every block.
    return static_cast<std::int32_t>(length);
}

void CContentLengthCheckSession::OnHttpClientExReceiveComplete(std::uint32_t /*context*/) {}

void CContentLengthCheckSession::OnHttpClientExSendComplete(std::uint32_t /*context*/) {}

void CContentLengthCheckSession::OnHttpClientExClosed(std::uint32_t /*context*/) {
    // A status of 0 is logged as "Closed", while 404, for example, gives "STATUS_CODE=404".
    // OpenProc also ends here when nothing can answer.
    const std::uint32_t status = Status();
    std::string statusText = status != 0 ? "STATUS_CODE=" + std::to_string(status) : "Closed";
    const std::string line = "[SDK]CContentLengthCheckSession::OnHttpClientExClosed(" + statusText +
                             ", fileIdx=" + std::to_string(m_fileIdx) + ", url=" + m_url + ")";
    EndAttempt(std::move(statusText), line);
}

void CContentLengthCheckSession::OnHttpClientExConnectTimeout(std::uint32_t /*context*/) {
    EndAttempt("ConnectTimeout", "[SDK]CContentLengthCheckSession::OnHttpClientExConnectTimeout(fileIdx=" +
                                     std::to_string(m_fileIdx) + ", url=" + m_url + ")");
}

void CContentLengthCheckSession::OnHttpClientExReceiveTimeout(std::uint32_t /*context*/) {
    EndAttempt("RecvTimeout", "[SDK]CContentLengthCheckSession::OnHttpClientExReceiveTimeout(fileIdx:" +
                                  std::to_string(m_fileIdx) + ", url=" + m_url + ")");
}

void CContentLengthCheckSession::OnHttpClientExHostUnreach(std::uint32_t /*context*/) {
    // An unreachable host is reported at once on both roads, with no further attempt.
    if (OnTransport()) {
        m_statusText = "HostUnreach";
        m_connection.Release();
    }
    ut_LogPrintf("[SDK]CContentLengthCheckSession::OnHttpClientExHostUnreach(fileIdx=%d, url=%s)", m_fileIdx,
                 m_url.c_str());
    m_listener.Call([this](IContentLengthCheckSessionEventListener& listener, void*) {
        listener.OnContentLengthCheckSessionHostUnreach(m_fileIdx);
    });
}

void CContentLengthCheckSession::BeginOnTransportLocked() {
    // After a stop no further attempt starts and no listener call is made.
    if (m_worker.IsStopping()) {
        return;
    }
    // m_attempts counts tries of the current URL. Three closes in a row take it to 3, so the
    // fourth call fails the check.
    if (m_attempts >= kTransportAttempts) {
        FailOnTransportLocked();
        return;
    }
    ++m_attempts;
    // The attempt is counted even when a connection is still open, and then no new worker is
    // started.
    if (m_connection.IsOpen()) {
        return;
    }
    // After a redirect every attempt goes to the redirect target instead of the first URL.
    const std::string& url = m_redirectUrl.empty() ? m_url : m_redirectUrl;
    m_worker.Start(&CContentLengthCheckSession::OpenProc, SessionThreadParam{this, 0, url});
}

void CContentLengthCheckSession::OpenProc(SessionThreadParam param) {
    auto* self = static_cast<CContentLengthCheckSession*>(param.pOwner);
    // The address lookup runs before the mutex is taken, so a slow lookup does not hold the
    // library lock. The stop test comes after locking, so it cannot interleave with Stop's
    // release.
    std::uint32_t address = 0;
    const bool found = nwCHttpGetConnection::FindAddress(param.strUrl.c_str(), &address);
    const cpCMutexGuard lock(cp_GetLibraryMutex());
    if (self->m_worker.IsStopping()) {
        return;
    }
    // The first URL is encoded, while a redirect target is sent as the Location header gave it.
    const nwHttpTarget target = self->m_redirectUrl.empty() ? nwHttpTarget::Encoded : nwHttpTarget::AsSent;
    if (!found || !self->m_connection.Open(param.strUrl.c_str(), address, target,
                                           {.idleLimitSeconds = kTransportIdleSeconds}, self, 0)) {
        // Nothing will answer: the attempt ends as a closed connection does.
        self->OnHttpClientExClosed(0);
        return;
    }
    self->m_connection.Layer()->SendGET();
}

void CContentLengthCheckSession::OnTransportResponseLocked() {
    tzIHttpClientExLayer* layer = m_connection.Layer();
    tzCString location;
    // Status, length and Location are read before the connection is released, since the layer
    // belongs to the connection.
    layer->GetStatusCode(&m_status);
    layer->GetContentLength(&m_contentLength);
    layer->GetReceivedHeader("Location:", &location);
    m_connection.Release();

    // Only 200 with a length above 0 counts. A 200 with length 0 goes on to another attempt like
    // any other status.
    if (m_status == 200 && m_contentLength > 0) {
        m_listener.Call([this](IContentLengthCheckSessionEventListener& listener, void*) {
            listener.OnContentLengthCheckSessionComplete(m_fileIdx, m_contentLength);
        });
        return;
    }
    m_statusText = "ResCode:" + std::to_string(m_status);
    // Only 301, 302 and 303 are followed. Any other status, 404 for one, retries the same URL.
    if (m_status == 301 || m_status == 302 || m_status == 303) {
        tzCString converted;
        // The Location value is converted from UTF-8 to the local code page, then resolved against
        // the URL that gave it: the latest redirect, else the first URL.
        plf_UTF8ToANSI(location, converted);
        const std::string& from = m_redirectUrl.empty() ? m_url : m_redirectUrl;
        std::string target;
        // Going past NW_HTTP_MAX_REDIRECTS, or a target that cannot be resolved, fails the check
        // at once with no further attempt.
        if (m_redirects >= NW_HTTP_MAX_REDIRECTS || !nwResolveRedirect(from, converted.GetBuffer(), target)) {
            FailOnTransportLocked();
            return;
        }
        m_redirectUrl = target;
        ++m_redirects;
        // A new target starts with a fresh count of attempts.
        m_attempts = 0;
    }
    BeginOnTransportLocked();
}

void CContentLengthCheckSession::EndAttempt(std::string statusText, const std::string& logLine) {
    // Without the transport, a close or timeout ends the check with no retry.
    if (!OnTransport()) {
        ut_LogWrite(logLine.c_str());
        ReportFail();
        return;
    }
    // On the transport road, m_statusText keeps the reason for the final failure log. The
    // connection is released before the next attempt starts.
    m_statusText = std::move(statusText);
    m_connection.Release();
    ut_LogWrite(logLine.c_str());
    BeginOnTransportLocked();
}

void CContentLengthCheckSession::FailOnTransportLocked() {
    // Only this failure path logs the last status text. ReportFail reports without a line of its
    // own, because EndAttempt has already logged the reason.
    m_listener.Call([this](IContentLengthCheckSessionEventListener& listener, void*) {
        ut_LogPrintf("[SDK]CContentLengthCheckSession::File size check failed - %s, fileIdx=%d, url=%s",
                     m_statusText.c_str(), m_fileIdx, m_url.c_str());
        listener.OnContentLengthCheckSessionFail(m_fileIdx, m_url.c_str());
    });
}

void CContentLengthCheckSession::ReportFail() {
    m_listener.Call([this](IContentLengthCheckSessionEventListener& listener, void*) {
        listener.OnContentLengthCheckSessionFail(m_fileIdx, m_url.c_str());
    });
}
