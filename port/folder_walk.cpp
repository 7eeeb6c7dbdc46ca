#include "port/folder_walk.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace port {
namespace {

constexpr mode_t kFolderMode = 0755;
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool IsTrustedOwner(uid_t owner, uid_t user) {
    return owner == user || owner == 0;
}

// Whether a user other than `user` and root may add, rename or remove names in the folder.
bool OthersMayWrite(const struct stat& folder, uid_t user) {
    return !IsTrustedOwner(folder.st_uid, user) || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Whether another user could have put `entry` into `folder`, or could swap something else into its place
// before its name is looked up again (following a link looks it up again).
bool MayBePlanted(const struct stat& folder, const struct stat& entry, uid_t user) {
    if (!OthersMayWrite(folder, user)) {
        return false;
    }
    if (!IsTrustedOwner(entry.st_uid, user)) {
        return true;
    }
    return S_ISLNK(entry.st_mode) && (folder.st_mode & S_ISVTX) == 0;
}

// The folder reached so far, with what it is.
struct Reached {
    UniqueFd fd;
    struct stat info {};
};

// Opens the part `name` below `here` without following a link; when it is missing and `make` is set, it is
// made first.
UniqueFd OpenPart(int here, const std::string& name, bool make) {
    UniqueFd part(openat(here, name.c_str(), kOpenFolder | O_NOFOLLOW));
    if (!part.valid() && errno == ENOENT && make &&
        (mkdirat(here, name.c_str(), kFolderMode) == 0 || errno == EEXIST)) {
        part.reset(openat(here, name.c_str(), kOpenFolder | O_NOFOLLOW));
    }
    return part;
}

// One step of the walk: `here` becomes the part `name` below it, or the end that stops the walk is returned.
FolderWalkEnd Enter(Reached& here, const std::string& name, bool make, uid_t user, int& error) {
    Reached next;
    // A folder opened as it stands below `here` is judged by its owner; the folder that holds `here` and the
    // target of a link taken as it is are not names that someone put below `here`.
    bool judgeOwner = false;
    if (name == "..") {
        next.fd.reset(openat(here.fd.get(), "..", kOpenFolder));
    } else {
        next.fd = OpenPart(here.fd.get(), name, make);
        judgeOwner = next.fd.valid();
        if (!next.fd.valid()) {
            error = errno;
            struct stat entry {};
            if (fstatat(here.fd.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISLNK(entry.st_mode)) {
                return FolderWalkEnd::Failed;
            }
            if (MayBePlanted(here.info, entry, user)) {
                return FolderWalkEnd::Refused;
            }
            next.fd.reset(openat(here.fd.get(), name.c_str(), kOpenFolder));
        }
    }
    if (!next.fd.valid() || fstat(next.fd.get(), &next.info) != 0) {
        error = errno;
        return FolderWalkEnd::Failed;
    }
    if (judgeOwner && MayBePlanted(here.info, next.info, user)) {
        return FolderWalkEnd::Refused;
    }
    here = std::move(next);
    return FolderWalkEnd::Opened;
}

} // namespace

FolderWalk walkToFolder(const std::string& path, bool make, uid_t user) {
    FolderWalk walk;
    if (path.empty()) {
        walk.error = ENOENT;
        return walk;
    }
    const bool absolute = path.front() == '/';
    if (absolute) {
        walk.stoppedAt.push_back('/');
    }
    Reached here;
    here.fd.reset(open(absolute ? "/" : ".", kOpenFolder));
    if (!here.fd.valid() || fstat(here.fd.get(), &here.info) != 0) {
        walk.error = errno;
        return walk;
    }
    for (std::size_t start = 0; start < path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") {
            continue;
        }
        walk.stoppedAt.append(name).push_back('/');
        walk.end = Enter(here, name, make, user, walk.error);
        if (walk.end != FolderWalkEnd::Opened) {
            return walk;
        }
    }
    walk.end = FolderWalkEnd::Opened;
    walk.folder = std::move(here.fd);
    walk.stoppedAt.clear();
    return walk;
}

std::string refusedFolderText(const FolderWalk& walk) {
    return "The folder " + walk.stoppedAt +
           " is a link or a folder of another user, in a folder that other users can write: nothing is "
           "written below it.";
}

} // namespace port
