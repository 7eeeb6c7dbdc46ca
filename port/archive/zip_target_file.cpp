/*
 * Splits an extraction target into a folder the caller chose and the parts that came from the
 * archive, then creates them. OpenFolderOfParts makes and opens the chosen folder by path, then
 * descends one part at a time with openat. MakeFolders walks every part and CreateFile all but the
 * last. Each archive part is made and opened relative to the previous folder's descriptor with
 * O_NOFOLLOW, so a link among them stops the walk.
 */
#include "port/archive/zip_target_file.h"

#include "port/archive/zip_entry_fields.h"
#include "port/unique_fd.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// Empty parts from doubled, leading or trailing separators are dropped: "a//b/" gives ["a", "b"].
std::vector<std::string> SplitParts(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (const char c : path) {
        if (IsSeparator(c)) {
            if (!part.empty())
                parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

bool IsAbsoluteFolder(const std::string& folder) {
    // A leading separator or a drive letter's colon, as in "C:x", counts as absolute.
    return (!folder.empty() && IsSeparator(folder[0])) || (folder.size() >= 2 && folder[1] == ':');
}

std::string WithSlashes(std::string path) {
    for (char& c : path) {
        if (c == '\\')
            c = '/';
    }
    return path;
}

// Opens (making it when missing) the folder `part` below `parent` without following a link.
int OpenChildFolder(int parent, const std::string& part) {
    if (!IsSafeZipPathPart(part))
        return -1;
    // The result is ignored because an existing folder fails here yet opens below; O_DIRECTORY
    // with O_NOFOLLOW refuses a link or a file of that name.
    mkdirat(parent, part.c_str(), 0777);
    return openat(parent, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

ZipTargetPath::ZipTargetPath(const std::string& target, const std::string& entryName,
                             const std::string& baseFolder) {
    std::string trusted;
    // Example: target "out/a/b.txt" and entry "a/b.txt" give folderLength 4; target[3] is '/', so
    // "out/" is kept and the parts are ["a", "b.txt"].
    const std::size_t folderLength = target.size() - std::min(target.size(), entryName.size());
    const bool endsWithEntry = !entryName.empty() && target.size() >= entryName.size() &&
                               target.compare(folderLength, entryName.size(), entryName) == 0 &&
                               (folderLength == 0 || IsSeparator(target[folderLength - 1]));
    if (endsWithEntry) {
        trusted = target.substr(0, folderLength);
        m_parts = SplitParts(entryName);
    } else {
        // Otherwise only the name after the last separator comes from the archive.
        const auto lastSeparator = target.find_last_of("/\\");
        trusted = lastSeparator == std::string::npos ? std::string() : target.substr(0, lastSeparator + 1);
        const std::string name = target.substr(trusted.size());
        if (!name.empty())
            m_parts.push_back(name);
    }
    // Relative folders are resolved against baseFolder before backslashes become slashes.
    m_trustedFolder = WithSlashes(IsAbsoluteFolder(trusted) ? trusted : baseFolder + trusted);
}

int ZipTargetPath::OpenFolderOfParts(std::size_t count) const {
    std::error_code ignored;
    // A folder that cannot be made shows up as the failing open below.
    std::filesystem::create_directories(m_trustedFolder, ignored);
    port::UniqueFd folder(open(m_trustedFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The walk stops at the first part that fails; the caller owns the released descriptor.
    for (std::size_t i = 0; i < count && folder.valid(); ++i)
        folder.reset(OpenChildFolder(folder.get(), m_parts[i]));
    return folder.release();
}

bool ZipTargetPath::MakeFolders() const {
    port::UniqueFd folder(OpenFolderOfParts(m_parts.size()));
    return folder.valid();
}

int ZipTargetPath::CreateFile(bool readOnly) const {
    if (m_parts.empty() || !IsSafeZipPathPart(m_parts.back()))
        return -1;
    port::UniqueFd folder(OpenFolderOfParts(m_parts.size() - 1));
    if (!folder.valid())
        return -1;
    // O_TRUNC replaces an existing file's contents, and the process umask further reduces the
    // mode.
    return openat(folder.get(), m_parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                  readOnly ? 0444 : 0666);
}
