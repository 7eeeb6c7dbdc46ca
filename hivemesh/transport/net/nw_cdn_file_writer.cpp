#include "hivemesh/transport/net/nw_cdn_file_writer.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace {

// How often a taker opens the lock file anew when each time the writer before it let go (and removed it)
// between the open and the lock: every such turn is a whole take and let-go of another writer.
constexpr int kTakeTries = 64;

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

nwFileWriter::Take nwFileWriter::TryTake(std::shared_ptr<const nwEnginePartFolder> folder,
                                         const std::string& name) {
    if (!folder || name.empty()) {
        return {};
    }
    const std::string lockName = nwEngineLockName(name);
    for (int tries = 0; tries < kTakeTries; ++tries) {
        port::UniqueFd lock(
            openat(folder->PartsFd(), lockName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!lock.valid()) {
            return {Outcome::Failed, std::nullopt, {}, errno};
        }
        if (flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
            return {errno == EWOULDBLOCK ? Outcome::Busy : Outcome::Failed, std::nullopt, {}, errno};
        }
        struct stat held {};
        struct stat named {};
        if (fstat(lock.get(), &held) != 0 || !S_ISREG(held.st_mode)) {
            return {};
        }
        if (fstatat(folder->PartsFd(), lockName.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(held, named)) {
            return {Outcome::Taken, nwFileWriter(std::move(folder), name, std::move(lock)), {}, 0};
        }
        // The writer before let go of this lock file just now, and removed it: the lock is on a file that
        // no other taker finds any more.
    }
    return {};
}

nwFileWriter::Take nwFileWriter::TryTakeAt(const std::string& folder, const std::string& name,
                                           const port::FolderPins& pins) {
    port::FolderWalk walk = port::walkToFolder(folder, true, pins);
    if (walk.end == port::FolderWalkEnd::Refused) {
        return {Outcome::Refused, std::nullopt, port::refusedFolderText(walk), 0};
    }
    if (!walk.opened()) {
        return {Outcome::Failed, std::nullopt, {}, walk.error};
    }
    std::optional<nwEnginePartFolder> parts = nwEnginePartFolder::Open(std::move(walk.folder), true);
    if (!parts) {
        return {Outcome::NoPartFolder, std::nullopt, {}, 0};
    }
    return TryTake(std::make_shared<const nwEnginePartFolder>(std::move(*parts)), name);
}

nwFileWriter::~nwFileWriter() {
    if (lock_.valid()) {
        // Removed while still locked: whoever waits on this file learns that it is gone once it has the
        // lock, and takes the name anew.
        unlinkat(folder_->PartsFd(), nwEngineLockName(name_).c_str(), 0);
        lock_.reset();
    }
}
