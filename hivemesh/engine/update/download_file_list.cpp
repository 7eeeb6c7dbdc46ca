/*
 * Keeps the update's files and does the work their bodies call for. The manifest handler parses
 * the body, makes sure the engine folder exists, reads and stores the version, and adds the
 * archives to fetch. The archive handler runs a fixed chain of digest, publisher signature and
 * engine version checks before extraction, and returns the first result that is not done. The
 * stored version is what the archive's engine program is compared against, so that check depends
 * on the manifest having been read first.
 */
#include "hivemesh/engine/update/download_file_list.h"

#include "hivemesh/engine/extract/archive_extraction.h"
#include "hivemesh/engine/get_path.h"
#include "hivemesh/engine/update/archive_version_check.h"
#include "hivemesh/engine/update/update_manifest.h"
#include "hivemesh/engine/update/update_result.h"
#include "hivemesh/engine/update/update_signature.h"
#include "hivemesh/engine/update/xml_parser.h"
#include "port/archive/archive_limits.h"

bool CDownloadFileList::AddFile(const char* url, const char* digestUrl, const char* name,
                                const char* folder) {
    // A URL that a listed file already has as its archive, digest or signature URL is refused, so
    // no two files share an archive URL.
    if (url == nullptr || *url == '\0' || FindByUrl(url) != nullptr)
        return false;
    auto file = std::make_unique<CDownloadFile>();
    file->Init(url, digestUrl, name, folder);
    // The file itself becomes the context value that OnUpdateFileData casts back. The unique_ptr
    // keeps that address stable while the vector grows.
    file->SetListener(this, file.get());
    m_files.push_back(std::move(file));
    return true;
}

CDownloadFile* CDownloadFileList::FindByUrl(const std::string& url) const {
    for (const auto& file : m_files) {
        if (file->HasUrl(url))
            return file.get();
    }
    return nullptr;
}

CDownloadFile* CDownloadFileList::NextFileToStart() {
    for (const auto& file : m_files) {
        // The loop stops at the first file that starts, so later files are not asked and use no
        // try.
        if (CDownloadFile* started = file->TryStart())
            return started;
    }
    return nullptr;
}

void CDownloadFileList::OnFileDone(const std::string& url, bool success) {
    if (url.empty())
        return;
    // Digest and signature URLs are cleared as their bodies arrive, so after them only the archive
    // URL still finds the file.
    CDownloadFile* file = FindByUrl(url);
    if (file != nullptr && file->OnDone(success))
        std::erase_if(m_files,
                      [file](const std::unique_ptr<CDownloadFile>& listed) { return listed.get() == file; });
}

void CDownloadFileList::SetNoCount(bool noCount) {
    for (const auto& file : m_files)
        file->SetNoCount(noCount);
}

std::uint32_t CDownloadFileList::OnManifestData(void*, const std::uint8_t* data, std::uint64_t size) {
    if (data == nullptr || size == 0)
        return UPDATE_RESULT_EMPTY_BODY;
    // The body as a NUL-terminated text: the reader stops at the first NUL in it.
    const std::string text(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
    CXMLParserTesvar parser;
    parser.Load(text.c_str());

    // Checked before anything is stored, so this failure leaves m_version and the file list
    // unchanged.
    if (!EnsureEngineFolder())
        return UPDATE_RESULT_NO_ENGINE_FOLDER;
    const std::string version = ReadManifestVersion(parser.Root());
    if (version.empty())
        return UPDATE_RESULT_BAD_MANIFEST;
    // Stored before any archive is listed, because the archive handler compares each archive's
    // engine program against it.
    m_version = version;
    const std::vector<std::string> updateList = BuildUpdateList(version);
    return AddUpdateFiles(*this, parser.Root(), updateList) ? UPDATE_RESULT_DONE : UPDATE_RESULT_BAD_MANIFEST;
}

std::uint32_t CDownloadFileList::OnUpdateFileData(void* context, DigestBuffer* digest,
                                                  const std::uint8_t* data, std::uint64_t size) {
    // The context is the CDownloadFile set in AddFile. Only its const accessors are read here, in
    // keeping with the rule that this handler touches only its own file.
    const auto* file = static_cast<const CDownloadFile*>(context);
    if (data == nullptr || size == 0 || file == nullptr)
        return UPDATE_RESULT_EMPTY_BODY;
    // Each later step runs only after every earlier one passed, so a digest mismatch stops the
    // archive before its signature is examined.
    if (!CheckBlockDigest(digest, data, size))
        return UPDATE_RESULT_DIGEST_MISMATCH;
    if (!IsPublishersUpdateArchive(file->Signature(), data, size))
        return UPDATE_RESULT_SIGNATURE_REFUSED;
    const std::uint32_t kind = GetArchiveKind(file->Url());
    const ArchiveLimits limits = GetArchiveLimits();
    std::string enginePath;
    g_GetPath.GetEngineExePath(enginePath);
    // Any result other than done is passed up unchanged, and nothing is extracted.
    if (const std::uint32_t checked =
            CheckArchiveEngineVersion(kind, data, size, file->Folder(), enginePath, m_version, limits);
        checked != UPDATE_RESULT_DONE)
        return checked;
    return ExtractArchive(kind, data, size, file->Folder(), limits);
}
