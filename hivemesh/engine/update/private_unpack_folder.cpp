#include "hivemesh/engine/update/private_unpack_folder.h"

#include "hivemesh/transport/platform/ut_disk.h"
#include "port/unique_fd.h"

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kNamePrefix[] = ".hm-unpack-";
// Folders nested deeper than this are left in place: the removal holds a descriptor per level.
constexpr int kMaxDepth = 64;
// How often a new folder is made when another process's update took each one for a leftover before it was
// locked.
constexpr int kMakeTries = 8;

port::UniqueFd OpenFolderAt(int parentFd, const char* name) {
    return port::UniqueFd(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Calls `visit(name)` for each entry of the open folder but "." and "..".
template <class Visit> void ForEachEntry(int folderFd, Visit visit) {
    const int listingFd = ::dup(folderFd);
    DIR* listing = listingFd >= 0 ? ::fdopendir(listingFd) : nullptr;
    if (listing == nullptr) {
        if (listingFd >= 0) {
            ::close(listingFd);
        }
        return;
    }
    ::rewinddir(listing);
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            visit(name);
        }
    }
    ::closedir(listing);
}

void RemoveTreeAt(int parentFd, const std::string& name, int depth);

// Removes everything in the open folder, never through a link: a folder is entered with O_NOFOLLOW,
// anything else (a link included) is unlinked as the name it is.
void EmptyFolder(int folderFd, int depth) {
    ForEachEntry(folderFd, [&](const std::string& entry) {
        struct stat status {};
        if (::fstatat(folderFd, entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(status.st_mode)) {
            RemoveTreeAt(folderFd, entry, depth + 1);
        } else {
            ::unlinkat(folderFd, entry.c_str(), 0);
        }
    });
}

// Removes the folder `name` of `parentFd` with everything in it.
void RemoveTreeAt(int parentFd, const std::string& name, int depth) {
    if (depth > kMaxDepth) {
        return;
    }
    if (const port::UniqueFd folder = OpenFolderAt(parentFd, name.c_str()); folder.valid()) {
        EmptyFolder(folder.get(), depth);
    }
    ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
}

// Removes the private folders that killed updates left in `folderFd`: folders of this user whose name has
// the prefix and whose lock no live update holds.
void RemoveLeftovers(int folderFd) {
    ForEachEntry(folderFd, [&](const std::string& name) {
        if (name.rfind(kNamePrefix, 0) != 0) {
            return;
        }
        const port::UniqueFd leftover = OpenFolderAt(folderFd, name.c_str());
        struct stat status {};
        if (leftover.valid() && ::fstat(leftover.get(), &status) == 0 && status.st_uid == ::geteuid() &&
            ::flock(leftover.get(), LOCK_EX | LOCK_NB) == 0) {
            EmptyFolder(leftover.get(), 0);
            ::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR);
        }
    });
}

} // namespace

PrivateUnpackFolder::PrivateUnpackFolder(const std::string& inFolder) : m_inFolder(inFolder) {
    ut_MakeDirectories(inFolder.c_str());
    const port::UniqueFd folder(::open(inFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) {
        return;
    }
    RemoveLeftovers(folder.get());
    for (int tries = 0; tries < kMakeTries && m_name.empty(); ++tries) {
        std::string pattern = inFolder + kNamePrefix + "XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        const std::string name = pattern.substr(inFolder.size());
        port::UniqueFd made = OpenFolderAt(folder.get(), name.c_str());
        struct stat held {};
        struct stat named {};
        // Until it is locked, the new folder looks like a leftover to another process's update, which may
        // have taken its lock first or removed it already: another one is made then.
        if (made.valid() && ::flock(made.get(), LOCK_EX | LOCK_NB) == 0 && ::fstat(made.get(), &held) == 0 &&
            ::fstatat(folder.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            m_held = std::move(made);
            m_name = name;
            m_path = pattern + "/";
        }
    }
}

PrivateUnpackFolder::~PrivateUnpackFolder() {
    if (m_name.empty()) {
        return;
    }
    if (const port::UniqueFd folder(::open(m_inFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        folder.valid()) {
        EmptyFolder(m_held.get(), 0);
        ::unlinkat(folder.get(), m_name.c_str(), AT_REMOVEDIR);
    }
}
