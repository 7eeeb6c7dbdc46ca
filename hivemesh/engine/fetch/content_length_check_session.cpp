#include "hivemesh/engine/fetch/content_length_check_session.h"

#include "hivemesh/transport/platform/ut_log.h"

#include <chrono>
#include <thread>

namespace {

// Each request waits this long before it starts.
constexpr std::chrono::milliseconds kStartPause{100};

const SessionHttpSteps kSteps{"CContentLengthCheckSession", {200}, false};

} // namespace

CContentLengthCheckSession::~CContentLengthCheckSession() {
    Stop();
}

void CContentLengthCheckSession::SetListener(IContentLengthCheckSessionEventListener* listener) {
    m_listener.Set(listener, nullptr);
}

void CContentLengthCheckSession::SetURL(const char* url) {
    if (url == nullptr || *url == '\0') {
        return;
    }
    const std::string text = url;
    m_url = text.substr(0, text.find('|'));
}

void CContentLengthCheckSession::SetFile(std::int32_t fileIdx, const char* url) {
    m_fileIdx = fileIdx;
    SetURL(url);
}

void CContentLengthCheckSession::Begin() {
    const SessionThreadParam param{this, 0, m_url};
    m_worker.Start(&CContentLengthCheckSession::HttpProc, param);
}

void CContentLengthCheckSession::Stop() {
    m_worker.MarkStopping();
    m_worker.Wait();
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
    m_listener.Call([this](IContentLengthCheckSessionEventListener& listener, void*) {
        listener.OnContentLengthCheckSessionComplete(m_fileIdx, m_worker.ContentLength());
    });
}

std::int32_t CContentLengthCheckSession::OnHttpClientExReceiveData(std::uint32_t /*context*/,
                                                                   const std::uint8_t* /*data*/,
                                                                   std::uint32_t length) {
    return static_cast<std::int32_t>(length);
}

void CContentLengthCheckSession::OnHttpClientExReceiveComplete(std::uint32_t /*context*/) {}

void CContentLengthCheckSession::OnHttpClientExSendComplete(std::uint32_t /*context*/) {}

void CContentLengthCheckSession::OnHttpClientExClosed(std::uint32_t /*context*/) {
    const std::uint32_t status = m_worker.Status();
    const std::string statusText = status != 0 ? "STATUS_CODE=" + std::to_string(status) : "Closed";
    ut_LogPrintf("[SDK]CContentLengthCheckSession::OnHttpClientExClosed(%s, fileIdx=%d, url=%s)",
                 statusText.c_str(), m_fileIdx, m_url.c_str());
    ReportFail();
}

void CContentLengthCheckSession::OnHttpClientExConnectTimeout(std::uint32_t /*context*/) {
    ut_LogPrintf("[SDK]CContentLengthCheckSession::OnHttpClientExConnectTimeout(fileIdx=%d, url=%s)",
                 m_fileIdx, m_url.c_str());
    ReportFail();
}

void CContentLengthCheckSession::OnHttpClientExReceiveTimeout(std::uint32_t /*context*/) {
    ut_LogPrintf("[SDK]CContentLengthCheckSession::OnHttpClientExReceiveTimeout(fileIdx:%d, url=%s)",
                 m_fileIdx, m_url.c_str());
    ReportFail();
}

void CContentLengthCheckSession::OnHttpClientExHostUnreach(std::uint32_t /*context*/) {
    ut_LogPrintf("[SDK]CContentLengthCheckSession::OnHttpClientExHostUnreach(fileIdx=%d, url=%s)", m_fileIdx,
                 m_url.c_str());
    m_listener.Call([this](IContentLengthCheckSessionEventListener& listener, void*) {
        listener.OnContentLengthCheckSessionHostUnreach(m_fileIdx);
    });
}

void CContentLengthCheckSession::ReportFail() {
    m_listener.Call([this](IContentLengthCheckSessionEventListener& listener, void*) {
        listener.OnContentLengthCheckSessionFail(m_fileIdx, m_url.c_str());
    });
}
