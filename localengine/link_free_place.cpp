#include "localengine/link_free_place.h"

#include <cerrno>
#include <sys/stat.h>

namespace {

enum class PartKind { Missing, Folder, File, Other };

// What is at `path`, links not followed, except a link of the system's layout (see the header).
PartKind KindOf(const std::string& path, uid_t engineUser) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) {
        return errno == ENOENT ? PartKind::Missing : PartKind::Other;
    }
    if (S_ISLNK(status.st_mode) && status.st_uid == 0 && engineUser != 0) {
        return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) ? PartKind::Folder
                                                                           : PartKind::Other;
    }
    if (S_ISDIR(status.st_mode)) {
        return PartKind::Folder;
    }
    return S_ISREG(status.st_mode) ? PartKind::File : PartKind::Other;
}

} // namespace

bool IsLinkFreePlace(const std::string& folder, const std::string& fileName, uid_t engineUser) {
    // Each part of the folder from the top, "/home", "/home/u", ...: once one is missing, so is the rest.
    for (std::size_t end = folder.find('/', 1); end != std::string::npos; end = folder.find('/', end + 1)) {
        const PartKind part = KindOf(folder.substr(0, end), engineUser);
        if (part == PartKind::Missing) {
            return true;
        }
        if (part != PartKind::Folder) {
            return false;
        }
    }
    struct stat file {};
    return lstat((folder + fileName).c_str(), &file) != 0 ? errno == ENOENT : S_ISREG(file.st_mode);
}
