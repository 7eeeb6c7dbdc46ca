#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Why a chosen download folder is refused.
enum class FolderRefusal {
    None,         // the folder may be used
    TooLong,      // the folder plus the longest file name would be too long
    SystemFolder, // the root or a system folder
    EngineFolder, // the downloader's own program folder
};

// Folder paths, disk checks and the download folder's rules. Folder texts end with '/'.
class CDownloaderUtil {
public:
    // Keeps the path of the downloader's own engine executable.
    CDownloaderUtil();

    // The program folder ("/opt") plus "/Tesvar/".
    void GetMakerProgramFolder(std::string& out) const;
    // GetMakerProgramFolder + "RAZUrezuzorer/".
    void GetDownloaderFolder(std::string& out) const;
    // GetDownloaderFolder + "RAZUrezuzorerEngine.exe".
    void GetEngineExePath(std::string& out) const;
    // The user's home folder plus "/Download/" (just "/Download/" when the home is unknown).
    void GetDownloadRoot(std::string& out) const;
    // GetDownloadRoot + the game folder code + "/".
    std::string GetDefaultDownloadFolder(const std::string& gameFolderCode) const;
    // Whether `folder` is, case-sensitively, the folder of the kept engine executable.
    bool IsEngineFolder(const std::string& folder) const;

    // The free bytes that the user can write on the disk that holds `path` (also when the path does not
    // exist yet); 0 when they cannot be read.
    static std::uint64_t GetDiskFreeBytes(const std::string& path);
    // The number of characters after the last '/' of `url` (the whole length when it has none).
    static int GetUrlFileNameLength(const std::string& url);
    // Makes the folder when it is missing, through the walk of the library's roads (port/folder_walk.h):
    // inside the user's home folder with every missing folder between the home and it (a path with a ".."
    // part makes nothing), elsewhere only its last level. A link of the user's own on the way is followed
    // (a "~/Download" kept on another disk); nothing is made through what another user could have put there.
    static void CreateFolderIfMissing(const std::string& path);
    // Writes the download folder under the game folder code to the user's store; failures are ignored.
    static void SaveDownloadPath(const std::string& gameFolderCode, const std::string& folder);

    // Whether `folder` (ending with '/') is the root or lies in one of the system's own folders
    // (/bin, /boot, /dev, /etc, /lib, /lib64, /proc, /run, /sbin, /sys, /usr, /var).
    static bool IsSystemFolder(const std::string& folder);

    // The rules for a folder the user chose, in order: length, system folders, the engine folder.
    // `chosen` gets its final '/' when it lacks one; `urls` is the file list (its longest file name counts,
    // at least 32 characters).
    FolderRefusal CheckChosenFolder(std::string& chosen, const std::vector<std::string>& urls) const;

private:
    std::string engineExePath_;
};

// The box text for a refusal (empty for FolderRefusal::None).
std::string FolderRefusalText(FolderRefusal refusal);

// The folder chooser's title: "최소 <size>의 용량이 필요합니다.\n".
std::string FolderChooserTitle(std::int64_t totalBytes);

// The folder chooser's status text for a selected folder, with the required and the free space.
std::string FolderChooserStatus(std::int64_t totalBytes, std::uint64_t freeBytes);
