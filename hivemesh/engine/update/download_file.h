#pragma once

#include "hivemesh/engine/update/block_digest.h"

#include <memory>
#include <string>

class IDownloadFileEventListener;

// One file of the engine update: the manifest (a URL alone), or an update archive with the URL of its
// digest file, its name and the folder it is unpacked into (ending with '/'). Owned by CDownloadFileList.
class CDownloadFile {
public:
    // Does nothing unless `url` is a non-empty text; then keeps it, keeps `digestUrl` with an empty digest
    // record when it is not empty, and keeps `name` and `folder` when they are not empty. Null texts count
    // as empty.
    void Init(const char* url, const char* digestUrl, const char* name, const char* folder);
    // The list that hears about this file's bodies, and the context value handed back to it.
    void SetListener(IDownloadFileEventListener* listener, void* context);

    IDownloadFileEventListener* Listener() const { return m_listener; }
    void* Context() const { return m_context; }
    const std::string& Url() const { return m_url; }
    const std::string& DigestUrl() const { return m_digestUrl; }
    const std::string& Name() const { return m_name; }
    const std::string& Folder() const { return m_folder; }
    // The digest record; null when the file was made without a digest URL.
    DigestBuffer* Digest() const { return m_digest.get(); }
    // Whether `url` is this file's: its archive URL, or its digest URL while that is set.
    bool HasUrl(const std::string& url) const;

private:
    IDownloadFileEventListener* m_listener = nullptr;
    void* m_context = nullptr;
    std::string m_url;
    std::string m_digestUrl;
    std::string m_folder;
    std::string m_name;
    std::unique_ptr<DigestBuffer> m_digest;
};
