#include "app/downloader_util.h"

#include "app/registry_store.h"
#include "app/text_formats.h"
#include "app/texts.h"
#include "port/disk_space.h"
#include "port/folder_walk.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace {

// Stands in for the system's program folder.
constexpr char kProgramFilesFolder[] = "/opt";
constexpr char kEngineExeName[] = "RAZUrezuzorerEngine.exe";

// The smallest file-name length the length rule assumes, and the longest folder plus name it allows.
constexpr int kMinFileNameLength = 32;
constexpr int kMaxPathLength = 250;

constexpr const char* kSystemFolders[] = {"/bin/",  "/boot/", "/dev/",  "/etc/", "/lib/", "/lib64/",
                                          "/proc/", "/run/",  "/sbin/", "/sys/", "/usr/", "/var/"};

// Characters, not bytes, of a UTF-8 text: every byte that does not continue a sequence.
int CharacterCount(const std::string& text) {
    return static_cast<int>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The user's home folder without a final '/'; empty when HOME names no absolute path (or the root).
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    std::string folder = home && home[0] == '/' ? home : "";
    while (!folder.empty() && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

// Whether the path has a ".." part.
bool HasParentPart(const std::string& path) {
    std::istringstream parts(path);
    for (std::string name; std::getline(parts, name, '/');) {
        if (name == "..") {
            return true;
        }
    }
    return false;
}

} // namespace

CDownloaderUtil::CDownloaderUtil() {
    GetDownloaderFolder(engineExePath_);
    engineExePath_ += kEngineExeName;
}

void CDownloaderUtil::GetMakerProgramFolder(std::string& out) const {
    out = std::string(kProgramFilesFolder) + "/Tesvar/";
}

void CDownloaderUtil::GetDownloaderFolder(std::string& out) const {
    GetMakerProgramFolder(out);
    out += "RAZUrezuzorer/";
}

void CDownloaderUtil::GetEngineExePath(std::string& out) const {
    out = engineExePath_;
}

void CDownloaderUtil::GetDownloadRoot(std::string& out) const {
    out = HomeFolder() + "/Download/";
}

std::string CDownloaderUtil::GetDefaultDownloadFolder(const std::string& gameFolderCode) const {
    std::string root;
    GetDownloadRoot(root);
    return root + gameFolderCode + "/";
}

bool CDownloaderUtil::IsEngineFolder(const std::string& folder) const {
    return folder == FolderOf(engineExePath_);
}

std::uint64_t CDownloaderUtil::GetDiskFreeBytes(const std::string& path) {
    std::uint64_t bytes = 0;
    return port::freeDiskSpace(path, bytes) ? bytes : 0;
}

int CDownloaderUtil::GetUrlFileNameLength(const std::string& url) {
    const std::size_t slash = url.rfind('/');
    return CharacterCount(slash == std::string::npos ? url : url.substr(slash + 1));
}

void CDownloaderUtil::CreateFolderIfMissing(const std::string& path) {
    const std::string home = HomeFolder();
    const bool insideHome =
        !home.empty() && path.size() > home.size() && path.compare(0, home.size() + 1, home + "/") == 0;
    if (insideHome && HasParentPart(path.substr(home.size()))) {
        return;
    }
    // The folders are made by the walk of the library's roads (port/folder_walk.h): a link of the user's own
    // on the way (a "~/Download" kept on another disk) leads there, nothing is made through what another
    // user could have put on the way. What must exist first: the home folder, or the folder's parent.
    const std::string trimmed = path.substr(0, path.find_last_not_of('/') + 1);
    const std::string existing = insideHome ? home + "/" : FolderOf(trimmed);
    if (!trimmed.empty() && !existing.empty() && port::walkToFolder(existing, false).opened()) {
        port::walkToFolder(path, true);
    }
}

void CDownloaderUtil::SaveDownloadPath(const std::string& gameFolderCode, const std::string& folder) {
    WriteRegistryString(kDownloadPathKey, gameFolderCode, folder);
}

bool CDownloaderUtil::IsSystemFolder(const std::string& folder) {
    if (folder == "/") {
        return true;
    }
    return std::any_of(std::begin(kSystemFolders), std::end(kSystemFolders),
                       [&](const char* system) { return folder.rfind(system, 0) == 0; });
}

FolderRefusal CDownloaderUtil::CheckChosenFolder(std::string& chosen,
                                                 const std::vector<std::string>& urls) const {
    const int chosenLength = CharacterCount(chosen);
    if (chosen.empty() || chosen.back() != '/') {
        chosen += '/';
    }
    int longestName = kMinFileNameLength;
    for (const std::string& url : urls) {
        longestName = std::max(longestName, GetUrlFileNameLength(url));
    }
    if (longestName + chosenLength + 1 > kMaxPathLength) {
        return FolderRefusal::TooLong;
    }
    if (IsSystemFolder(chosen)) {
        return FolderRefusal::SystemFolder;
    }
    if (IsEngineFolder(chosen)) {
        return FolderRefusal::EngineFolder;
    }
    return FolderRefusal::None;
}

std::string FolderRefusalText(FolderRefusal refusal) {
    switch (refusal) {
    case FolderRefusal::TooLong:
        return kFolderTooLongText;
    case FolderRefusal::SystemFolder:
        return kSystemFolderText;
    case FolderRefusal::EngineFolder:
        return kEngineFolderText;
    case FolderRefusal::None:
        break;
    }
    return {};
}

std::string FolderChooserTitle(std::int64_t totalBytes) {
    return kRequiredSpaceBefore + FormatSize(totalBytes) + kRequiredSpaceAfter;
}

std::string FolderChooserStatus(std::int64_t totalBytes, std::uint64_t freeBytes) {
    return FolderChooserTitle(totalBytes) + kFreeSpaceLabel +
           FormatSize(static_cast<std::int64_t>(freeBytes));
}
