/*
 * Downloads one URL into memory on a session worker thread and reports the outcome through the
 * listener binding. Begin waits for the previous worker, then starts the once-a-second tick and a
 * new worker running HttpProc. HttpProc drops the old body and runs the head step of
 * CSessionHttpCall. It then reads the body in chunks and passes them to OnHttpClientExReceiveData,
 * which fills the buffer OnHttpClientExResponse sized. Every outcome ends in ReportComplete or
 * ReportFail, which stop the tick first and stay silent once the worker is marked stopping.
 * GetSize and GetData read the length and body under m_lock.
 */
#include "hivemesh/engine/fetch/data_download_session.h"

#include "hivemesh/engine/library_settings.h"
#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/platform/cp_mutex.h"
#include "hivemesh/transport/platform/cp_timer.h"

#include <algorithm>
#include <cstring>

namespace {

// One tick per second while a download runs.
constexpr std::uint32_t kTickIntervalMs = 1000;
constexpr std::uint32_t kTickTag = 0xFFFFFFFF;
// The body is read in chunks of at most this many bytes.
constexpr std::uint64_t kMaxChunk = 0x100000;

// Failure codes reported to the listener.
constexpr std::uint32_t kFailConnectTimeout = 3;
constexpr std::uint32_t kFailBadResponse = 4; // not 200, no Content-Length, or a body over the cap
constexpr std::uint32_t kFailShortBody = 5;
constexpr std::uint32_t kFailRequest = 6; // the request could not be opened or sent
constexpr std::uint32_t kFailHostUnreach = 7;

const SessionHttpSteps kSteps{"CDataDownloadSession", {200}, true};

} // namespace

CDataDownloadSession::CDataDownloadSession(const tzSmartPtr& libraryMutex) : m_spLibraryMutex(libraryMutex) {}

CDataDownloadSession::~CDataDownloadSession() {
    // Marks the worker stopping and waits, so the worker never outlives the session and a download
    // cut short here reports nothing.
    Stop();
}

void CDataDownloadSession::SetListener(IDataDownloadSessionEventListener* listener) {
    m_listener.Set(listener, nullptr);
}

void CDataDownloadSession::Begin(const char* url) {
    // The current download and m_url stay as they are.
    if (url == nullptr || *url == '\0') {
        return;
    }
    m_url = url;
    // The previous download runs to its end and reports; only then does the next one start.
    StopTick();
    // Wait comes before ClearStopping: the old worker still sees its own stopping mark, and a mark
    // left by Stop cannot silence the new download's reports.
    m_worker.Wait();
    m_worker.ClearStopping();
    StartWorker(m_url);
}

void CDataDownloadSession::Stop() {
    StopTick();
    // The mark is set before waiting, so the worker's final ReportComplete or ReportFail returns
    // without a report.
    m_worker.MarkStopping();
    m_worker.Wait();
}

std::uint32_t CDataDownloadSession::GetSize(std::uint64_t* out) {
    port::MutexLock lock(m_lock);
    const std::uint64_t size = m_worker.ContentLength();
    // 0 means no length was announced yet, or the response had none.
    if (size == 0) {
        return HIVEMESH_ERR_FAILED;
    }
    *out = size;
    return HIVEMESH_OK;
}

std::uint32_t CDataDownloadSession::GetData(HIVEMESH_DATA_BUFFER* inout) {
    port::MutexLock lock(m_lock);
    const std::uint64_t size = m_worker.ContentLength();
    // The buffer must hold exactly the reported size: a refused response (404, over the cap) reports its
    // announced length without a body.
    if (size == 0 || inout->cbData != size || inout->pData == nullptr || m_body.size() != size) {
        return HIVEMESH_ERR_FAILED;
    }
    std::memcpy(inout->pData, m_body.data(), m_body.size());
    return HIVEMESH_OK;
}

void CDataDownloadSession::OnHttpClientExConnected(std::uint32_t /*context*/) {
    // The body of the previous download was dropped when the worker started.
}

void CDataDownloadSession::OnHttpClientExResponse(std::uint32_t /*context*/) {
    port::MutexLock lock(m_lock);
    const std::uint64_t length = m_worker.ContentLength();
    m_received = 0;
    // Over the cap, the buffer stays empty from ResetBody; HttpProc then sees no buffer, closes
    // the request and reports it as closed.
    if (length <= GetLibrarySettings().dataDownloadBufferCap) {
        m_body.assign(length, 0);
    }
}

std::int32_t CDataDownloadSession::OnHttpClientExReceiveData(std::uint32_t /*context*/,
                                                             const std::uint8_t* data, std::uint32_t length) {
    port::MutexLock lock(m_lock);
    // Bytes beyond the announced length have no place in the buffer.
    const std::uint64_t room = m_body.size() - m_received;
    const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(length, room));
    std::memcpy(m_body.data() + m_received, data, count);
    m_received += count;
    // Returns 0 once the buffer is full; HttpProc stops offering that chunk but keeps reading.
    return static_cast<std::int32_t>(count);
}

void CDataDownloadSession::OnHttpClientExReceiveComplete(std::uint32_t /*context*/) {
    ReportComplete();
}

void CDataDownloadSession::OnHttpClientExSendComplete(std::uint32_t /*context*/) {}

void CDataDownloadSession::OnHttpClientExClosed(std::uint32_t /*context*/) {
    // Without a status no response arrived: the request failed before.
    ReportFail(m_worker.Status() != 0 ? kFailBadResponse : kFailRequest);
}

void CDataDownloadSession::OnHttpClientExConnectTimeout(std::uint32_t /*context*/) {
    ReportFail(kFailConnectTimeout);
}

void CDataDownloadSession::OnHttpClientExReceiveTimeout(std::uint32_t /*context*/) {
    ReportFail(kFailShortBody);
}

void CDataDownloadSession::OnHttpClientExHostUnreach(std::uint32_t /*context*/) {
    ReportFail(kFailHostUnreach);
}

void CDataDownloadSession::HttpProc(SessionThreadParam param) {
    auto* self = static_cast<CDataDownloadSession*>(param.pOwner);
    const std::uint32_t context = param.dwContext;
    // Done on the worker, so the last body stays readable until this request starts.
    self->ResetBody();

    CSessionHttpCall call(param, kSteps);
    if (call.RunHead(self->m_worker, nullptr) != 0) {
        return; // refused or failed, and reported
    }
    const std::uint64_t length = call.ContentLength();
    // A zero length also leaves the buffer empty, so length is at least 1 below.
    if (!self->HasBodyBuffer()) {
        call.Request().Close();
        self->OnHttpClientExClosed(context);
        return;
    }

    // E.g. a 3 MB body is read in 1 MB chunks; a 500-byte body in one 500-byte chunk.
    const auto chunkSize = static_cast<std::uint32_t>(std::min(length, kMaxChunk));
    std::vector<std::uint8_t> chunk(chunkSize);
    std::uint64_t total = 0;
    while (total < length) {
        std::uint32_t count = 0;
        // A read error or an empty read ends the body early; total stays under length and the
        // download is reported as a short body.
        if (call.Request().Read(chunk.data(), chunkSize, count) != 0 || count == 0) {
            break;
        }
        for (std::uint32_t offered = 0; offered < count;) {
            const std::int32_t used =
                self->OnHttpClientExReceiveData(context, chunk.data() + offered, count - offered);
            if (used <= 0) {
                break;
            }
            offered += static_cast<std::uint32_t>(used);
        }
        // Counts every byte read, also bytes dropped past the buffer's end.
        total += count;
    }
    // Frees the chunk before the report.
    chunk = {};
    call.Request().Close();

    // Extra bytes still count as complete; the buffer holds exactly the announced length.
    if (total >= length) {
        self->OnHttpClientExReceiveComplete(context);
    } else {
        self->OnHttpClientExReceiveTimeout(context);
    }
}

void CDataDownloadSession::OnTick(void* context) {
    static_cast<CDataDownloadSession*>(context)->m_listener.Call(
        [](IDataDownloadSessionEventListener& listener, void*) { listener.OnDataDownloadSessionTick(); });
}

void CDataDownloadSession::StartWorker(const std::string& url) {
    StartTick();
    const SessionThreadParam param{this, 0, url};
    if (!m_worker.Start(&CDataDownloadSession::HttpProc, param)) {
        StopTick(); // no worker will end it
    }
}

void CDataDownloadSession::StartTick() {
    cpCMutexGuard lock(m_spLibraryMutex);
    // At most one timer runs; a second StartTick keeps the running one.
    if (m_spTickTimer) {
        return;
    }
    tzSmartPtr timer;
    // Without a timer the download runs with no ticks.
    if (!timer.CreateInstance(CLSID_cpCTimer)) {
        return;
    }
    timer.As<cpCTimer>()->Start(kTickIntervalMs, &CDataDownloadSession::OnTick, this, kTickTag,
                                m_spLibraryMutex);
    m_spTickTimer = timer;
}

void CDataDownloadSession::StopTick() {
    cpCMutexGuard lock(m_spLibraryMutex);
    if (m_spTickTimer) {
        m_spTickTimer.As<cpCTimer>()->Stop();
        m_spTickTimer = nullptr;
    }
}

void CDataDownloadSession::ResetBody() {
    port::MutexLock lock(m_lock);
    m_body = {};
    m_received = 0;
}

bool CDataDownloadSession::HasBodyBuffer() {
    port::MutexLock lock(m_lock);
    return !m_body.empty();
}

void CDataDownloadSession::ReportComplete() {
    // Stopped before the report, so no tick follows the outcome.
    StopTick();
    // Set by Stop or the destructor; the download ends silently.
    if (m_worker.IsStopping()) {
        return;
    }
    m_listener.Call([](IDataDownloadSessionEventListener& listener, void*) {
        listener.OnDataDownloadSessionComplete(0, 0, 0);
    });
}

void CDataDownloadSession::ReportFail(std::uint32_t code) {
    StopTick();
    if (m_worker.IsStopping()) {
        return;
    }
    m_listener.Call([code](IDataDownloadSessionEventListener& listener, void*) {
        listener.OnDataDownloadSessionFail(code);
    });
}
