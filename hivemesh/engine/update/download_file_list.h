#pragma once

#include "hivemesh/engine/update/download_file.h"
#include "hivemesh/engine/update/download_file_event_listener.h"

#include <memory>
#include <string>
#include <vector>

// The files of one engine update: the manifest first, then the update archives that the manifest reading
// lists. It owns its files, reads the manifest (OnManifestData) and checks and unpacks archives
// (OnUpdateFileData).
//
// Threads: not locked. The update downloader guards its own calls with its lock; the handlers run on the
// worker thread of the download session that delivered the body. The manifest is read before any archive
// is listed; the archives of different files may arrive at once, each on its own session, and the archive
// handler touches only its own file.
class CDownloadFileList final : public IDownloadFileEventListener {
public:
    CDownloadFileList() = default;
    CDownloadFileList(const CDownloadFileList&) = delete;
    CDownloadFileList& operator=(const CDownloadFileList&) = delete;

    // Adds a file made from the four texts (CDownloadFile::Init) at the end, with this list as its listener
    // and the file itself as its context value. False, adding nothing, for a null or empty URL or one that
    // a listed file already has (FindByUrl).
    bool AddFile(const char* url, const char* digestUrl, const char* name, const char* folder);
    // The first listed file that has `url` (CDownloadFile::HasUrl); null when none.
    CDownloadFile* FindByUrl(const std::string& url) const;

    // The first file, in list order, that a session may start on (CDownloadFile::TryStart); null when none.
    CDownloadFile* NextFileToStart();
    // The work on the file that has `url` ended (CDownloadFile::OnDone); a file done with leaves the list
    // and is deleted. Nothing for an empty URL or one no file has.
    void OnFileDone(const std::string& url, bool success);
    // Sets the no-count mark of every file.
    void SetNoCount(bool noCount);

    const std::vector<std::unique_ptr<CDownloadFile>>& Files() const { return m_files; }
    // The manifest's version of the engine program; empty until a manifest was read.
    const std::string& Version() const { return m_version; }

    // Reads the manifest and lists the archives to fetch (update_manifest.h): 0 when read (with zero or
    // more archives listed), 2 for an empty body, 3 without a version for the engine program or when an
    // entry to update has no URL, 7 when the engine folder neither exists nor can be made.
    std::uint32_t OnManifestData(void* context, const std::uint8_t* data, std::uint64_t size) override;
    // Checks the archive of the file `context` against `digest`, its signature (IsPublishersUpdateArchive)
    // and the version of the engine program in it (CheckArchiveEngineVersion, against the manifest's) and
    // unpacks it into the file's folder: 2 for no body or no file, 4 without a digest body or when they
    // differ, 8 when the signature does not hold, 9 when the engine program is not the manifest's version,
    // 5 when the archive cannot be unpacked whole (nothing unpacked each time), else the extraction's
    // result (0, 5 or 6; 5 also for a URL that names neither a 7z nor a ZIP archive).
    std::uint32_t OnUpdateFileData(void* context, DigestBuffer* digest, const std::uint8_t* data,
                                   std::uint64_t size) override;

private:
    std::vector<std::unique_ptr<CDownloadFile>> m_files;
    std::string m_version;
};
