/*
 * Finds one file's size by sending HEAD requests to its mirror URLs in turn, and reports the
 * result through the listener binding. Start splits the mirrors and calls Attempt, which starts a
 * worker running HttpProc. That worker's HTTP callbacks land back here. A response writes the
 * Content-Length into the entry if it fits the folder's free space. A close waits for the worker
 * and calls Attempt again. Once the worker is marked stopping, Attempt starts nothing more.
 */
#include "hivemesh/engine/plain_http/platform_file_size_check_session.h"

#include "hivemesh/engine/hivemesh.h"
#include "hivemesh/transport/platform/ut_disk.h"
#include "hivemesh/transport/platform/ut_log.h"

namespace {

// After three attempts the next mirror becomes current, so two mirrors allow at most six attempts
// before DOWNLOAD_FAILED.
constexpr int kAttemptsPerUrl = 3;
constexpr std::uint32_t kStatusOk = 200;

const SessionHttpSteps kHttpSteps{"CPlatformFileSizeCheckSession", {kStatusOk}, false};

} // namespace

// The session itself is the context, which is how the checker finds it in its running list.
CPlatformFileSizeCheckSession::CPlatformFileSizeCheckSession(
    IPlatformFileSizeCheckSessionEventListener* listener)
    : m_listener(listener, this) {}

CPlatformFileSizeCheckSession::~CPlatformFileSizeCheckSession() {
    // Marked stopping first, so that an Attempt reached from a close callback returns at once
    // instead of starting a worker that this wait would miss.
    m_worker.MarkStopping();
    WaitThread();
}

void CPlatformFileSizeCheckSession::SetListener(IPlatformFileSizeCheckSessionEventListener* listener,
                                                void* context) {
    m_listener.Set(listener, context);
}

void CPlatformFileSizeCheckSession::Start(JobFileEntry* entry) {
    m_entry = entry;
    m_mirrors.SplitMirrors(entry->urlList);
    Attempt();
}

void CPlatformFileSizeCheckSession::Attempt() {
    if (m_worker.IsStopping()) {
        return;
    }
    // For example, after the third attempt on a URL the counter is reset to 0 and then raised to 1
    // for the next mirror.
    if (m_attempts >= kAttemptsPerUrl) {
        if (!m_mirrors.Advance()) {
            Fail(HIVEMESH_JOBERR_DOWNLOAD_FAILED);
            return;
        }
        m_attempts = 0;
    }
    ++m_attempts;
    m_threadParam.pOwner = this;
    m_threadParam.dwContext = 0;
    m_threadParam.strUrl = m_mirrors.CurrentUrl();
    m_worker.Start(&CPlatformFileSizeCheckSession::HttpProc, m_threadParam);
}

void CPlatformFileSizeCheckSession::Fail(std::uint32_t code) {
    m_listener.Call([this, code](IPlatformFileSizeCheckSessionEventListener& listener, void* context) {
        listener.OnFileSizeCheckFailed(context, code, m_mirrors.CurrentUrl().c_str());
    });
}

void CPlatformFileSizeCheckSession::WaitThread() {
    m_worker.Wait();
}

void CPlatformFileSizeCheckSession::HttpProc(SessionThreadParam param) {
    // The owner comes back through pOwner; only the head is requested, so no body is read.
    auto& session = *static_cast<CPlatformFileSizeCheckSession*>(param.pOwner);
    CSessionHttpCall call(param, kHttpSteps);
    call.RunHead(session.m_worker, nullptr);
}

void CPlatformFileSizeCheckSession::OnHttpClientExConnected(std::uint32_t) {}

void CPlatformFileSizeCheckSession::OnHttpClientExResponse(std::uint32_t) {
    const std::uint64_t length = m_worker.ContentLength();
    std::uint64_t freeBytes = 0;
    // freeBytes starts at 0, so unless the call fills it, any nonzero length reports DISK_FULL.
    ut_GetDiskFreeSpace(m_entry->folder.c_str(), freeBytes);
    if (length > freeBytes) {
        Fail(HIVEMESH_JOBERR_DISK_FULL);
        return;
    }
    // Written before OnFileSizeChecked, because the checker reads this copy in ReportTotals.
    m_entry->size = static_cast<std::int64_t>(length);
    m_listener.Call([](IPlatformFileSizeCheckSessionEventListener& listener, void* context) {
        listener.OnFileSizeChecked(context);
    });
}

std::int32_t CPlatformFileSizeCheckSession::OnHttpClientExReceiveData(std::uint32_t, const std::uint8_t*,
                                                                      std::uint32_t length) {
    return static_cast<std::int32_t>(length);
}

void CPlatformFileSizeCheckSession::OnHttpClientExReceiveComplete(std::uint32_t) {}

void CPlatformFileSizeCheckSession::OnHttpClientExSendComplete(std::uint32_t) {}

void CPlatformFileSizeCheckSession::OnHttpClientExClosed(std::uint32_t) {
    ut_LogPrintf("[SDK]CPlatformFileSizeCheckSession::OnHttpClientExClosed(url=%s)",
                 m_mirrors.CurrentUrl().c_str());
    // The previous worker must end before Attempt reuses m_worker.
    WaitThread();
    Attempt();
}

void CPlatformFileSizeCheckSession::OnHttpClientExConnectTimeout(std::uint32_t) {
    ut_LogPrintf("[SDK]CPlatformFileSizeCheckSession::OnHttpClientExConnectTimeout(url=%s)",
                 m_mirrors.CurrentUrl().c_str());
}

void CPlatformFileSizeCheckSession::OnHttpClientExReceiveTimeout(std::uint32_t) {
    ut_LogPrintf("[SDK]CPlatformFileSizeCheckSession::OnHttpClientExReceiveTimeout(url=%s)",
                 m_mirrors.CurrentUrl().c_str());
}

void CPlatformFileSizeCheckSession::OnHttpClientExHostUnreach(std::uint32_t) {}
