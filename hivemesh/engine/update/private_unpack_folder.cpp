#include "hivemesh/engine/update/private_unpack_folder.h"

#include "hivemesh/transport/platform/ut_disk.h"
#include "port/mutex.h"
#include "port/process_lifetime.h"
#include "port/unique_fd.h"

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kNamePrefix[] = ".hm-unpack-";
// Folders nested deeper than this are left in place: the removal holds a descriptor per level.
constexpr int kMaxDepth = 64;

// The names of the private folders that updates of this process use right now, with the lock under which
// a folder is made or a leftover removed.
struct FoldersInUse {
    port::Mutex lock;
    std::set<std::string> names GUARDED_BY(lock);
};

FoldersInUse& foldersInUse() {
    static port::ProcessLifetime<FoldersInUse> inUse;
    return *inUse;
}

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

// Removes the folder `name` of `parentFd` with everything in it, never through a link: a folder is
// entered with O_NOFOLLOW, anything else (a link included) is unlinked as the name it is.
void RemoveTreeAt(int parentFd, const std::string& name, int depth) {
    if (depth > kMaxDepth) {
        return;
    }
    if (const port::UniqueFd folder = OpenFolderAt(parentFd, name.c_str()); folder.valid()) {
        ForEachEntry(folder.get(), [&](const std::string& entry) {
            struct stat status {};
            if (::fstatat(folder.get(), entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(status.st_mode)) {
                RemoveTreeAt(folder.get(), entry, depth + 1);
            } else {
                ::unlinkat(folder.get(), entry.c_str(), 0);
            }
        });
    }
    ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
}

// Removes the private folders that earlier updates left in `folderFd`: folders of this user whose name has
// the prefix and that no update of this process uses.
void RemoveLeftoversLocked(int folderFd, const std::set<std::string>& inUse) {
    ForEachEntry(folderFd, [&](const std::string& name) {
        struct stat status {};
        if (name.rfind(kNamePrefix, 0) == 0 && inUse.count(name) == 0 &&
            ::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode) &&
            status.st_uid == ::geteuid()) {
            RemoveTreeAt(folderFd, name, 0);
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
    FoldersInUse& inUse = foldersInUse();
    port::MutexLock lock(inUse.lock);
    RemoveLeftoversLocked(folder.get(), inUse.names);
    std::string pattern = inFolder + kNamePrefix + "XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) {
        m_name = pattern.substr(inFolder.size());
        m_path = pattern + "/";
        inUse.names.insert(m_name);
    }
}

PrivateUnpackFolder::~PrivateUnpackFolder() {
    if (m_name.empty()) {
        return;
    }
    FoldersInUse& inUse = foldersInUse();
    port::MutexLock lock(inUse.lock);
    if (const port::UniqueFd folder(::open(m_inFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        folder.valid()) {
        RemoveTreeAt(folder.get(), m_name, 0);
    }
    inUse.names.erase(m_name);
}
