#include "hivemesh/engine/update/download_session.h"

#include "hivemesh/engine/library_settings.h"
#include "hivemesh/transport/platform/cp_mutex.h"
#include "hivemesh/transport/platform/cp_qos.h"
#include "hivemesh/transport/platform/ut_log.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

namespace {

// The most that one read takes from the request: progress shows after every read.
constexpr std::uint64_t kMaxChunkBytes = 512 * 1024;

const SessionHttpSteps kSteps{"CDownloadSession", {200}, true};

// The transport road's connect time-out and idle limit.
constexpr std::uint32_t kTransportLimitSeconds = 4;

bool IsDecimal(const tzCString& text) {
    const char* begin = text.GetBuffer();
    const char* end = begin + text.GetLength();
    return begin != end &&
           std::all_of(begin, end, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Hands the body to the session as it arrives: each round asks how many bytes wait and reads just those, at
// most kMaxChunkBytes. Ends with the listener call that fits the outcome; after that call the session may be
// on its way out (through the reaper), so only the request is touched before it.
void ReceiveBody(CDownloadSession& session, CSessionHttpCall& call) {
    const std::uint64_t length = call.ContentLength();
    const auto capacity = static_cast<std::uint32_t>(std::min(length, kMaxChunkBytes));
    auto chunk = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    std::uint64_t total = 0;
    while (total < length) {
        std::uint32_t waiting = 0;
        std::uint32_t got = 0;
        if (call.Request().Read(nullptr, 0, waiting) != 0 || waiting == 0 ||
            call.Request().Read(chunk.get(), std::min(waiting, capacity), got) != 0 || got == 0) {
            break;
        }
        session.OnHttpClientExReceiveData(0, chunk.get(), got);
        total += got;
    }
    chunk.reset();
    call.Request().Close();
    if (total >= length)
        session.OnHttpClientExReceiveComplete(0);
    else
        session.OnHttpClientExReceiveTimeout(0);
}

} // namespace

CDownloadSession::CDownloadSession(IDownloadSessionEventListener* listener, Road road)
    : m_road(road), m_listener(listener, this) {}

CDownloadSession::~CDownloadSession() {
    m_worker.MarkStopping();
    if (OnTransport() && m_connectionOpen.load()) {
        // Waits for a call of the client in progress, or for a worker that is opening the connection;
        // none comes afterwards.
        const cpCMutexGuard lock(cp_GetLibraryMutex());
        ReleaseConnection();
    }
    m_worker.Wait();
}

void CDownloadSession::SetListener(IDownloadSessionEventListener* listener, void* context) {
    m_listener.Set(listener, context);
}

void CDownloadSession::BeginDownload() {
    std::string url;
    if (m_file == nullptr || !m_file->GetUrl(url) || url.empty())
        return;
    m_url = url;
    m_busy = true;
    m_urlKind = m_file->GetUrlKind(m_url.c_str());
    StartRequest();
}

void CDownloadSession::StartRequest() {
    m_worker.Start(OnTransport() ? &CDownloadSession::OpenProc : &CDownloadSession::HttpProc,
                   SessionThreadParam{this, 0, m_url});
}

void CDownloadSession::OpenProc(SessionThreadParam param) {
    CDownloadSession& session = *static_cast<CDownloadSession*>(param.pOwner);
    std::uint32_t address = 0;
    const bool found = nwCHttpGetConnection::FindAddress(param.strUrl.c_str(), &address);
    const cpCMutexGuard lock(cp_GetLibraryMutex());
    // Marked open before the stopping mark is read: a destructor that finds it unmarked has set the
    // stopping mark before, and this worker sees it (see the destructor).
    session.m_connectionOpen = true;
    if (session.m_worker.IsStopping()) {
        session.m_connectionOpen = false;
        return;
    }
    session.m_worker.SetResponse(0, 0);
    const nwCHttpGetConnection::Limits limits{.connectTimeoutSeconds = kTransportLimitSeconds,
                                              .idleLimitSeconds = kTransportLimitSeconds};
    if (!found || !session.m_connection.Open(param.strUrl.c_str(), address, nwHttpTarget::Encoded, limits,
                                             &session, 0)) {
        ut_LogPrintf("[SDK,ERROR]CDownloadSession::StartRequest(url=%s) - the URL cannot be requested",
                     param.strUrl.c_str());
        session.EndWithError(DOWNLOAD_SESSION_ERR_CLOSED);
        return;
    }
    session.m_connection.Layer()->SendGET();
}

void CDownloadSession::HttpProc(SessionThreadParam param) {
    CDownloadSession& session = *static_cast<CDownloadSession*>(param.pOwner);
    CSessionHttpCall call(param, kSteps);
    if (call.RunHead(session.m_worker, nullptr) != 0)
        return; // refused or failed, and reported
    if (!session.HasBody()) {
        // Too large for the cap, or no memory for it.
        call.Request().Close();
        session.OnHttpClientExClosed(0);
        return;
    }
    ReceiveBody(session, call);
}

void CDownloadSession::OnHttpClientExConnected(std::uint32_t /*context*/) {
    m_listener.Call([](IDownloadSessionEventListener& listener, void* context) {
        listener.OnDownloadSessionStarted(context);
    });
}

void CDownloadSession::OnHttpClientExResponse(std::uint32_t /*context*/) {
    // The request helper's worker refuses other answers itself, and ends a request without a body.
    if ((OnTransport() && !ReadTransportHead()) || !MakeBody()) {
        if (OnTransport())
            EndWithError(DOWNLOAD_SESSION_ERR_BAD_RESPONSE);
        return;
    }
    const std::uint64_t length = m_bodySize;
    if (m_urlKind == UPDATE_URL_KIND_ARCHIVE) {
        m_listener.Call([this, length](IDownloadSessionEventListener& listener, void* context) {
            listener.OnDownloadSessionSize(context, m_url, length);
        });
    }
}

bool CDownloadSession::ReadTransportHead() {
    tzIHttpClientExLayer* layer = m_connection.Layer();
    std::uint32_t status = 0;
    std::uint64_t length = 0;
    tzCString lengthText;
    layer->GetStatusCode(&status);
    layer->GetContentLength(&length);
    m_worker.SetResponse(status, length);
    // The client reads the leading digits of the length; anything else in it makes it unusable, as it
    // does for the request helper.
    return status == 200 && length > 0 && tzSucceeded(layer->GetHeader("Content-Length", &lengthText)) &&
           IsDecimal(lengthText);
}

bool CDownloadSession::MakeBody() {
    const std::uint64_t length = m_worker.ContentLength();
    m_body.reset();
    m_bodySize = 0;
    m_received = 0;
    const std::uint64_t cap = GetLibrarySettings().updateBodyCap;
    if (length > cap) {
        ut_LogPrintf("[SDK]CDownloadSession::OnHttpClientExResponse() - Content-Length %llu over the cap of "
                     "%llu : %s",
                     static_cast<unsigned long long>(length), static_cast<unsigned long long>(cap),
                     m_url.c_str());
        return false;
    }
    // The length came from the network: a block that cannot be had ends the request, as a refusal does.
    m_body.reset(new (std::nothrow) std::uint8_t[length]);
    if (!m_body)
        return false;
    m_bodySize = length;
    return true;
}

std::int32_t CDownloadSession::OnHttpClientExReceiveData(std::uint32_t /*context*/, const std::uint8_t* data,
                                                         std::uint32_t length) {
    if (!m_body)
        return 0;
    // Bytes beyond the Content-Length have no place in the body.
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, m_bodySize - m_received));
    std::memcpy(m_body.get() + m_received, data, count);
    m_received += count;
    if (m_urlKind == UPDATE_URL_KIND_ARCHIVE) {
        m_listener.Call([this](IDownloadSessionEventListener& listener, void* context) {
            listener.OnDownloadSessionProgress(context, m_url, m_received);
        });
    }
    return static_cast<std::int32_t>(count);
}

void CDownloadSession::OnHttpClientExReceiveComplete(std::uint32_t /*context*/) {
    if (!OnTransport()) {
        TakeBody();
        return;
    }
    // The client tells again with every later delivery; the first ends the request.
    if (m_connection.IsOpen())
        HandEndToWorker(&CDownloadSession::TakeBodyProc, 0);
}

void CDownloadSession::TakeBodyProc(SessionThreadParam param) {
    static_cast<CDownloadSession*>(param.pOwner)->TakeBody();
}

void CDownloadSession::ReportErrorProc(SessionThreadParam param) {
    static_cast<CDownloadSession*>(param.pOwner)->ReportError(param.dwContext);
}

void CDownloadSession::ReleaseConnection() {
    m_connection.Release();
    m_connectionOpen = false;
}

void CDownloadSession::HandEndToWorker(CSessionWorker::Procedure procedure, std::uint32_t error) {
    ReleaseConnection();
    m_worker.Start(procedure, SessionThreadParam{this, error, m_url});
}

void CDownloadSession::TakeBody() {
    UpdateSessionResult record{m_url};
    if (m_file != nullptr)
        record.result = m_file->OnData(m_url.c_str(), m_body.get(), m_bodySize, &record.kind);
    // The file has kept what it needs (a digest's copy, an archive unpacked).
    m_body.reset();
    m_bodySize = 0;
    m_worker.Wait(); // the request has ended: on its own worker this returns at once
    if (m_worker.IsStopping())
        return;
    if (m_file != nullptr && !m_file->IsFinished()) {
        BeginDownload(); // the file's next URL, on a new worker
        return;
    }
    m_busy = false;
    m_listener.Call([&record](IDownloadSessionEventListener& listener, void* context) {
        listener.OnDownloadSessionCompleted(context, &record);
    });
}

void CDownloadSession::OnHttpClientExSendComplete(std::uint32_t /*context*/) {}

void CDownloadSession::OnHttpClientExClosed(std::uint32_t /*context*/) {
    if (OnTransport()) {
        // A connection that ends while the body comes in has cut the body short.
        EndWithError(HasBody() ? DOWNLOAD_SESSION_ERR_RECEIVE_TIMEOUT : DOWNLOAD_SESSION_ERR_CLOSED);
        return;
    }
    // Without a status no response arrived: the request could not be opened or sent.
    ReportError(m_worker.Status() != 0 ? DOWNLOAD_SESSION_ERR_BAD_RESPONSE : DOWNLOAD_SESSION_ERR_CLOSED);
}

void CDownloadSession::OnHttpClientExConnectTimeout(std::uint32_t /*context*/) {
    EndWithError(DOWNLOAD_SESSION_ERR_CONNECT_TIMEOUT);
}

void CDownloadSession::OnHttpClientExReceiveTimeout(std::uint32_t /*context*/) {
    EndWithError(DOWNLOAD_SESSION_ERR_RECEIVE_TIMEOUT);
}

void CDownloadSession::OnHttpClientExHostUnreach(std::uint32_t /*context*/) {
    EndWithError(DOWNLOAD_SESSION_ERR_HOST_UNREACH);
}

void CDownloadSession::EndWithError(std::uint32_t error) {
    if (OnTransport())
        HandEndToWorker(&CDownloadSession::ReportErrorProc, error);
    else
        ReportError(error);
}

void CDownloadSession::ReportError(std::uint32_t error) {
    m_body.reset();
    m_bodySize = 0;
    m_busy = false;
    m_worker.Wait(); // the request has ended: on its own worker this returns at once
    if (m_worker.IsStopping())
        return;
    m_listener.Call([error](IDownloadSessionEventListener& listener, void* context) {
        listener.OnDownloadSessionError(context, error);
    });
}
