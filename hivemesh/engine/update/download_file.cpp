#include "hivemesh/engine/update/download_file.h"

namespace {

bool IsText(const char* text) {
    return text != nullptr && *text != '\0';
}

} // namespace

void CDownloadFile::Init(const char* url, const char* digestUrl, const char* name, const char* folder) {
    if (!IsText(url))
        return;
    m_url = url;
    if (IsText(digestUrl)) {
        m_digest = std::make_unique<DigestBuffer>();
        m_digestUrl = digestUrl;
    }
    if (IsText(name))
        m_name = name;
    if (IsText(folder))
        m_folder = folder;
}

void CDownloadFile::SetListener(IDownloadFileEventListener* listener, void* context) {
    m_listener = listener;
    m_context = context;
}

bool CDownloadFile::HasUrl(const std::string& url) const {
    return url == m_url || (!m_digestUrl.empty() && url == m_digestUrl);
}
