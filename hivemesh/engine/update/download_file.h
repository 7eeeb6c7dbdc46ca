#pragma once

#include "hivemesh/engine/update/block_digest.h"
#include "hivemesh/engine/update/progress_file.h"
#include "port/mutex.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IDownloadFileEventListener;

// One file of the engine update: the manifest (a URL alone), or an update archive with the URL of its
// digest file, its name and the folder it is unpacked into (ending with '/'). Owned by CDownloadFileList.
//
// A try of an archive fetches its digest file while none is held, then its signature while none is held,
// then the archive; the digest and the signature stay for later tries. The signature is the archive's
// detached CMS signature, beside the archive under its name followed by ".p7s" (SignatureUrlOf). Each file
// has three tries; starts made while the network is down (no-count set) use none.
//
// Threads: the update downloader starts and ends tries (TryStart, OnDone, SetNoCount) under its own lock;
// the IProgressFile calls come from the worker of the session that has the file in use, one at a time.
// The URLs that change as bodies arrive (the digest's and the signature's) and the kind of the last body
// have a lock of their own, since the downloader looks through every file's URLs (HasUrl) while another
// session's worker hands this file a body; it is taken last (hivemesh/engine/lock_order.md).
class CDownloadFile final : public IProgressFile {
public:
    static constexpr std::int32_t kTries = 3;

    CDownloadFile() = default;
    CDownloadFile(const CDownloadFile&) = delete;
    CDownloadFile& operator=(const CDownloadFile&) = delete;

    // Does nothing unless `url` is a non-empty text; then keeps it, keeps `digestUrl` with an empty digest
    // record and the archive's signature URL when it is not empty, keeps `name` and `folder` when they are
    // not empty, and gives the file its tries. Null texts count as empty.
    void Init(const char* url, const char* digestUrl, const char* name, const char* folder);
    // The list that hears about this file's bodies, and the context value handed back to it.
    void SetListener(IDownloadFileEventListener* listener, void* context);

    IDownloadFileEventListener* Listener() const { return m_listener; }
    void* Context() const { return m_context; }
    const std::string& Url() const { return m_url; }
    std::string DigestUrl() const;
    const std::string& Name() const { return m_name; }
    const std::string& Folder() const { return m_folder; }
    // The digest record; null when the file was made without a digest URL.
    DigestBuffer* Digest() const { return m_digest.get(); }
    // The archive's signature as received; empty until it arrives.
    const std::vector<std::uint8_t>& Signature() const { return m_signature; }
    // Whether `url` is this file's: its archive URL, or its digest or signature URL while that is set.
    bool HasUrl(const std::string& url) const;
    std::int32_t TriesLeft() const { return m_triesLeft; }

    // This file when a session may start on it, else null: null while in use; with no-count set the file
    // is marked in use without using a try; otherwise a try is used, and the file is marked in use while it
    // had one left.
    CDownloadFile* TryStart();
    // The session's work on the file ended. True when the file is done with: on success, or on failure
    // when no try is left.
    bool OnDone(bool success);
    // While set, starts use no try (the network is down).
    void SetNoCount(bool noCount) { m_noCount = noCount; }

    // ---- IProgressFile ----

    // The digest URL while no digest body is held, else the signature URL while no signature is held, else
    // the archive URL (the manifest's URL for the manifest).
    bool GetUrl(std::string& out) override;
    // False only when the last body was the digest file or the signature: the archive follows in the same
    // try.
    bool IsFinished() override;
    // 2 for a null URL or kind, null data or an empty body. The manifest's body goes to the list
    // (OnManifestData); the digest file's and the signature's are kept (result 0); a URL that is none of
    // the file's gives 1; the archive's goes to the list with the digest held (OnUpdateFileData).
    std::uint32_t OnData(const char* url, const std::uint8_t* data, std::uint64_t size,
                         std::uint32_t* kind) override;
    std::uint32_t GetUrlKind(const char* url) override;

private:
    bool IsManifest() const { return !m_digest && m_folder.empty() && m_name.empty(); }
    // Which of the file's bodies arrived from `url` (a URL_KIND, NONE for a URL that is none of the file's),
    // noted as the last body's kind; the digest file's and the signature's bytes are kept.
    std::uint32_t TakeBodyKind(const char* url, const std::uint8_t* data, std::uint64_t size);

    IDownloadFileEventListener* m_listener = nullptr;
    void* m_context = nullptr;
    std::string m_url;
    mutable port::Mutex m_urlsLock;
    std::string m_digestUrl GUARDED_BY(m_urlsLock);    // cleared once the digest body is held
    std::string m_signatureUrl GUARDED_BY(m_urlsLock); // cleared once the signature is held
    std::vector<std::uint8_t> m_signature;
    std::string m_folder;
    std::string m_name;
    std::uint32_t m_kind GUARDED_BY(m_urlsLock) = UPDATE_URL_KIND_NONE; // of the body last handed over
    std::unique_ptr<DigestBuffer> m_digest;
    bool m_inUse = false;
    bool m_noCount = false;
    std::int32_t m_triesLeft = 0;
};

// Where the detached signature of the archive at `archiveUrl` lies: the archive's URL with ".p7s" added to
// its path (before a query or fragment).
std::string SignatureUrlOf(const std::string& archiveUrl);
