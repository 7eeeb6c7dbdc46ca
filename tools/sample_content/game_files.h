#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sample_content {

struct GameFile {
    std::string name;
    std::uint64_t size = 0;
    // Listed as a complete URL; otherwise as a path relative to the list's folder.
    bool absoluteLine = false;
    // The installer: the tiny Windows program instead of filler bytes (size is then its size).
    bool program = false;
};

// The sample game files in list order; the installer "setup.exe" comes last.
const std::vector<GameFile>& gameFiles();

// Writes each file into `folder`: deterministic filler bytes, and for the installer "setup.exe" the tiny
// Windows program (unsigned; ./run.sh signs it); false on the first file that cannot be written.
bool writeGameFiles(const std::filesystem::path& folder);

// The text of "filelist.txt", lines ending in CR LF. Absolute lines start with `folderUrl` (which ends
// with '/'); with `absoluteOnly` every line is absolute, for a server that is not where the downloader's
// built-in list URL points (relative lines resolve against that).
std::string fileListText(const std::string& folderUrl, bool absoluteOnly);

} // namespace sample_content
