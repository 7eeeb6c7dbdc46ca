/*
 * Reads the engine update manifest and turns it into download work. Attribute values come out of
 * fixed-width fields. The installed engine version is compared with the manifest's "ver" to choose
 * which files need updating. AddUpdateFiles then hands the chosen archives to CDownloadFileList,
 * either one archive per file or the single "all" archive. Engine paths come from g_GetPath, and
 * the companion path is a process-wide string that only the test seam sets.
 */
#include "hivemesh/engine/update/update_manifest.h"

#include "hivemesh/engine/extract/archive_extraction.h"
#include "hivemesh/engine/get_path.h"
#include "hivemesh/engine/update/download_file_list.h"
#include "hivemesh/engine/update/engine_version.h"
#include "hivemesh/engine/update/xml_element.h"
#include "hivemesh/transport/platform/ut_disk.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "port/process_lifetime.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The value of attribute `name`, empty when it is missing or does not fit a field of `width` bytes.
std::string ReadAttribute(const CXMLElement* element, const char* name, std::size_t width) {
    std::vector<char> field(width, '\0');
    // A result above zero means the value fitted its field with its NUL; anything else, missing or
    // too long, reads as empty, so callers only need to test for emptiness.
    return CXMLElement::GetAttributeValue(element, name, field.data(), field.size()) > 0 ? field.data()
                                                                                         : std::string();
}

ManifestEntry ReadEntry(const CXMLElement* element) {
    return {ReadAttribute(element, "url", MANIFEST_URL_FIELD),
            ReadAttribute(element, "hash", MANIFEST_URL_FIELD)};
}

const CXMLElement* FileSection(const CXMLElement* root) {
    return CXMLElement::FindChild(root, "file");
}

std::string& CompanionForTesting() {
    static port::ProcessLifetime<std::string> path;
    return *path;
}

void SplitEnginePath(std::string& folder, std::string& name) {
    std::string path;
    g_GetPath.GetEngineExePath(path);
    SplitPath(path, folder, name);
}

} // namespace

std::uint32_t GetArchiveKind(const std::string& url) {
    std::string lower = url;
    // The lower-casing is ASCII only, so the result does not depend on the locale: "Engine.7Z"
    // gives the extension "7z".
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    const std::size_t dot = lower.rfind('.');
    // A name such as ".zip", whose only dot is its first character, has no extension and gives
    // ARCHIVE_KIND_OTHER.
    if (dot == std::string::npos || dot == 0)
        return ARCHIVE_KIND_OTHER;
    const std::string extension = lower.substr(dot + 1);
    if (extension == "7z")
        return ARCHIVE_KIND_7Z;
    return extension == "zip" ? ARCHIVE_KIND_ZIP : ARCHIVE_KIND_OTHER;
}

bool EnsureEngineFolder() {
    std::string folder;
    g_GetPath.GetEnginePath(folder);
    struct stat status {};
    if (stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return true;
    // stat follows links, so a link to a folder counts as the engine folder; only a result of
    // exactly 1 from ut_MakeDirectories counts as made.
    return ut_MakeDirectories(folder.c_str()) == 1;
}

std::string ReadManifestVersion(const CXMLElement* root) {
    std::string folder;
    std::string name;
    SplitEnginePath(folder, name);
    return ReadAttribute(CXMLElement::FindChild(FileSection(root), name.c_str()), "ver",
                         MANIFEST_VERSION_FIELD);
}

ManifestEntry ReadFileEntry(const CXMLElement* root, const std::string& name) {
    return ReadEntry(CXMLElement::FindChild(FileSection(root), name.c_str()));
}

ManifestEntry ReadAllEntry(const CXMLElement* root) {
    return ReadEntry(CXMLElement::FindChild(CXMLElement::FindChild(root, "all"), "all"));
}

std::uint32_t CountManifestFiles(const CXMLElement* root) {
    return CXMLElement::GetChildCount(FileSection(root));
}

void SplitPath(const std::string& path, std::string& folder, std::string& name) {
    const std::size_t slash = path.rfind('/');
    // For "/opt/e/run.exe" the folder is "/opt/e/" and the name "run.exe"; with no '/' the folder
    // is empty and the name is the whole path.
    folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    name = path.substr(folder.size());
}

void CollectUpdateFiles(std::vector<std::string>& list, const std::string& manifestVersion,
                        const std::string& path, const std::string& companionPath) {
    std::string installed;
    // Its result is ignored: when the version cannot be read, `installed` stays empty and any
    // non-empty manifest version differs from it.
    GetEngineVersion(installed);
    ut_LogWrite(
        ("[HivemeshLib] Current Version: " + installed + " / New Version: " + manifestVersion).c_str());
    if (installed != manifestVersion) {
        list.push_back(path);
        // The companion is pushed even when it is empty, so the list has two entries here;
        // AddUpdateFiles skips the empty one but still counts it when it compares sizes.
        list.push_back(companionPath);
        return;
    }
    if (access(path.c_str(), F_OK) != 0)
        list.push_back(path);
    if (!companionPath.empty())
        list.push_back(companionPath);
}

void SetUpdateCompanionForTesting(const std::string& path) {
    CompanionForTesting() = path;
}

std::vector<std::string> BuildUpdateList(const std::string& manifestVersion) {
    std::string path;
    g_GetPath.GetEngineExePath(path);
    std::vector<std::string> list;
    CollectUpdateFiles(list, manifestVersion, path, CompanionForTesting());
    ut_LogPrintf("[HivemeshLib] Update File (Count: %d)", static_cast<int>(list.size()));
    return list;
}

bool AddUpdateFiles(CDownloadFileList& list, const CXMLElement* root,
                    const std::vector<std::string>& updateList) {
    // For instance, a two-entry list against a manifest with two "file" children takes the single
    // "all" archive, and an empty list against an empty section does as well.
    if (updateList.size() == CountManifestFiles(root))
        return AddAllArchive(list, root);
    for (const std::string& path : updateList) {
        if (path.empty())
            continue;
        std::string folder;
        std::string name;
        SplitPath(path, folder, name);
        const ManifestEntry entry = ReadFileEntry(root, name);
        if (entry.url.empty())
            return false;
        list.AddFile(entry.url.c_str(), entry.digestUrl.c_str(), name.c_str(), folder.c_str());
    }
    return true;
}

bool AddAllArchive(CDownloadFileList& list, const CXMLElement* root) {
    std::string folder;
    std::string name;
    SplitEnginePath(folder, name);
    const ManifestEntry entry = ReadAllEntry(root);
    if (entry.url.empty())
        return false;
    // The "all" archive is always unpacked under the engine program's own name and folder,
    // whatever entries the update list held.
    list.AddFile(entry.url.c_str(), entry.digestUrl.c_str(), name.c_str(), folder.c_str());
    return true;
}
