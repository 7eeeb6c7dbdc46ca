/*
 * Holds one update file's URLs and the bodies that arrive for it, and sorts each incoming body by
 * the URL it came from. GetUrl hands out the digest URL first, then the signature URL, then the
 * archive URL. TakeBodyKind clears each of the first two once its body is stored, so the next
 * GetUrl moves on. It also records the body's kind, which IsFinished uses to tell the session to
 * fetch again. Try counting in TryStart and OnDone does not use the URL lock.
 */
#include "hivemesh/engine/update/download_file.h"

#include "hivemesh/engine/update/download_file_event_listener.h"
#include "hivemesh/engine/update/update_result.h"

#include <algorithm>

namespace {

// A null pointer and a string starting with NUL both count as no text.
bool IsText(const char* text) {
    return text != nullptr && *text != '\0';
}

} // namespace

void CDownloadFile::Init(const char* url, const char* digestUrl, const char* name, const char* folder) {
    // Without an archive URL the tries stay at 0, so TryStart refuses the file unless no-count is
    // set.
    if (!IsText(url))
        return;
    m_url = url;
    if (IsText(digestUrl)) {
        // The digest record exists only together with a digest URL; IsManifest relies on its
        // absence, along with an empty name and folder.
        m_digest = std::make_unique<DigestBuffer>();
        port::MutexLock lock(m_urlsLock);
        m_digestUrl = digestUrl;
        // The signature URL is set only with the digest URL, so a file without a digest URL is
        // fetched as a single body.
        m_signatureUrl = SignatureUrlOf(m_url);
    }
    if (IsText(name))
        m_name = name;
    if (IsText(folder))
        m_folder = folder;
    m_triesLeft = kTries;
}

void CDownloadFile::SetListener(IDownloadFileEventListener* listener, void* context) {
    m_listener = listener;
    m_context = context;
}

std::string CDownloadFile::DigestUrl() const {
    port::MutexLock lock(m_urlsLock);
    return m_digestUrl;
}

bool CDownloadFile::HasUrl(const std::string& url) const {
    port::MutexLock lock(m_urlsLock);
    return url == m_url || (!m_digestUrl.empty() && url == m_digestUrl) ||
           (!m_signatureUrl.empty() && url == m_signatureUrl);
}

CDownloadFile* CDownloadFile::TryStart() {
    if (m_inUse)
        return nullptr;
    // Starting from 3 tries, the count goes 2, 1, 0, and the fourth start drops it to -1 and is
    // refused. A no-count start leaves the counter untouched.
    if (!m_noCount && --m_triesLeft < 0)
        return nullptr;
    m_inUse = true;
    return this;
}

bool CDownloadFile::OnDone(bool success) {
    m_inUse = false;
    // After the third counted start the count is 0, so a failure then ends the file. A failure
    // after no-count starts alone, with tries still left, does not.
    return success || m_triesLeft < 1;
}

bool CDownloadFile::GetUrl(std::string& out) {
    port::MutexLock lock(m_urlsLock);
    out = !m_digestUrl.empty() ? m_digestUrl : !m_signatureUrl.empty() ? m_signatureUrl : m_url;
    return true;
}

bool CDownloadFile::IsFinished() {
    port::MutexLock lock(m_urlsLock);
    // m_kind starts as NONE, so a file with no body yet counts as finished.
    return m_kind != UPDATE_URL_KIND_DIGEST && m_kind != UPDATE_URL_KIND_SIGNATURE;
}

std::uint32_t CDownloadFile::OnData(const char* url, const std::uint8_t* data, std::uint64_t size,
                                    std::uint32_t* kind) {
    if (url == nullptr || data == nullptr || size == 0 || kind == nullptr)
        return UPDATE_RESULT_EMPTY_BODY;
    // The list's calls (the manifest read, the archive checked and unpacked) run without the lock.
    const std::uint32_t bodyKind = TakeBodyKind(url, data, size);
    *kind = bodyKind;
    switch (bodyKind) {
    case UPDATE_URL_KIND_MANIFEST:
        return m_listener->OnManifestData(m_context, data, size);
    case UPDATE_URL_KIND_ARCHIVE:
        return m_listener->OnUpdateFileData(m_context, m_digest.get(), data, size);
    case UPDATE_URL_KIND_NONE:
        return UPDATE_RESULT_UNKNOWN_URL;
    default:
        return UPDATE_RESULT_DONE; // the digest file or the signature, kept
    }
}

std::uint32_t CDownloadFile::TakeBodyKind(const char* url, const std::uint8_t* data, std::uint64_t size) {
    port::MutexLock lock(m_urlsLock);
    // Checked before any URL comparison: a manifest has no digest or signature URL, and any body
    // handed to it is taken as the manifest.
    if (IsManifest()) {
        return m_kind = UPDATE_URL_KIND_MANIFEST;
    }
    if (!m_digestUrl.empty() && m_digestUrl == url) {
        // Cleared under the same lock that HasUrl and GetUrl take, so the digest URL stops
        // matching at the moment its body is stored.
        m_digestUrl.clear();
        m_digest->data.assign(data, data + size);
        return m_kind = UPDATE_URL_KIND_DIGEST;
    }
    if (!m_signatureUrl.empty() && m_signatureUrl == url) {
        m_signatureUrl.clear();
        m_signature.assign(data, data + size);
        return m_kind = UPDATE_URL_KIND_SIGNATURE;
    }
    // An unknown URL returns NONE without recording it, so m_kind keeps the previous body's kind.
    if (m_url != url)
        return UPDATE_URL_KIND_NONE;
    return m_kind = UPDATE_URL_KIND_ARCHIVE;
}

std::uint32_t CDownloadFile::GetUrlKind(const char* url) {
    if (!IsText(url))
        return UPDATE_URL_KIND_NONE;
    // IsManifest reads only fields set in Init, so it is checked before the lock is taken.
    if (IsManifest())
        return UPDATE_URL_KIND_MANIFEST;
    port::MutexLock lock(m_urlsLock);
    // Unlike HasUrl there is no empty test: `url` is non-empty here, so a cleared URL can never
    // match it.
    if (m_digestUrl == url)
        return UPDATE_URL_KIND_DIGEST;
    if (m_signatureUrl == url)
        return UPDATE_URL_KIND_SIGNATURE;
    return m_url == url ? UPDATE_URL_KIND_ARCHIVE : UPDATE_URL_KIND_NONE;
}

std::string SignatureUrlOf(const std::string& archiveUrl) {
    // find_first_of gives npos when there is no query or fragment; clamping it to the size puts
    // the suffix at the end. Otherwise "d/a.7z?x=1" becomes "d/a.7z.p7s?x=1".
    const std::size_t end = std::min(archiveUrl.find_first_of("?#"), archiveUrl.size());
    return archiveUrl.substr(0, end) + ".p7s" + archiveUrl.substr(end);
}
