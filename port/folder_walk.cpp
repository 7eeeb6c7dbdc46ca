#include "port/folder_walk.h"

#include "port/folder_trust.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace port {
namespace {

constexpr mode_t kFolderMode = 0755;
// A part is looked at through a descriptor that only names it: opening it reads nothing, follows no link and
// needs no read permission. Asked for as a folder first, so that an automounted folder is mounted.
constexpr int kLookAtFolder = O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC;
constexpr int kLookAtPart = O_PATH | O_NOFOLLOW | O_CLOEXEC;
constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// How often a part that vanishes or changes between two looks (another user renaming names in a loop, a
// folder that is made and removed again) is looked at again before the walk fails.
constexpr int kLookTries = 8;
// The longest link target that is read: the kernel's own limit of a path.
constexpr std::size_t kMaxLinkTarget = 4096;

// A folder the walk reached.
struct Reached {
    UniqueFd fd; // O_PATH
    struct stat info {};
    std::string path; // the path walked to it, ending with '/'; empty for the current folder
};

// The path walked to the folder that holds the one at `path`.
std::string PathUp(const std::string& path) {
    if (path.empty() || path.ends_with("../")) {
        return path + "../";
    }
    if (path == "/") {
        return path;
    }
    const std::size_t slash = path.rfind('/', path.size() - 2);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A part still to walk.
struct Part {
    std::string name;
    bool mayBeMade; // a part of the path walked to, not of a link's target
};

// One walk: the parts still to go are a stack, the next one last, so that a link's target goes in front of
// the parts that follow the link.
class Walker {
public:
    Walker(bool make, const FolderPins& pinned, uid_t user) : make_(make), pinned_(pinned), user_(user) {}

    FolderWalk Walk(const std::string& path) {
        if (path.empty()) {
            walk_.error = ENOENT;
            return std::move(walk_);
        }
        if (!StartAt(path.front() == '/')) {
            return std::move(walk_);
        }
        PushParts(path, make_);
        while (!pending_.empty()) {
            const Part part = std::move(pending_.back());
            pending_.pop_back();
            if (!Step(part)) {
                return std::move(walk_);
            }
        }
        walk_.folder.reset(openat(here_.fd.get(), ".", kOpenFolder));
        if (!walk_.folder.valid()) {
            walk_.stoppedAt = here_.path;
            Fail(errno);
            return std::move(walk_);
        }
        walk_.end = FolderWalkEnd::Opened;
        walk_.stoppedAt.clear();
        return std::move(walk_);
    }

private:
    // Each of the following gives false once the walk has ended (walk_ says how).
    bool Fail(int error) {
        walk_.end = FolderWalkEnd::Failed;
        walk_.error = error;
        return false;
    }

    bool Refuse(FolderRefusal why) {
        walk_.end = FolderWalkEnd::Refused;
        walk_.refusal = why;
        return false;
    }

    // The walk stands at "/" (`absolute`) or at the current folder.
    bool StartAt(bool absolute) {
        here_.path = absolute ? "/" : "";
        walk_.stoppedAt = here_.path;
        here_.fd.reset(open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        return (here_.fd.valid() && fstat(here_.fd.get(), &here_.info) == 0) || Fail(errno);
    }

    void PushParts(const std::string& path, bool mayBeMade) {
        std::vector<Part> parts;
        for (std::size_t start = 0; start < path.size();) {
            std::size_t end = path.find('/', start);
            if (end == std::string::npos) {
                end = path.size();
            }
            std::string name = path.substr(start, end - start);
            if (!name.empty() && name != ".") {
                parts.push_back({std::move(name), mayBeMade});
            }
            start = end + 1;
        }
        pending_.insert(pending_.end(), parts.rbegin(), parts.rend());
    }

    const FolderPin* PinAt(const std::string& path) const {
        const auto pin = std::find_if(pinned_.begin(), pinned_.end(), [&path](const FolderPin& pinnedFolder) {
            return pinnedFolder.path == path;
        });
        return pin == pinned_.end() ? nullptr : &*pin;
    }

    bool Step(const Part& next) {
        if (next.name == "..") {
            return StepUp();
        }
        const std::string path = here_.path + next.name + "/";
        walk_.stoppedAt = path;
        UniqueFd part;
        struct stat info {};
        if (!LookAt(next, path, part, info)) {
            return false;
        }
        if (mayBePlanted(here_.info, info, user_)) {
            return Refuse(FolderRefusal::Planted);
        }
        const FolderPin* pin = PinAt(path);
        if (pin != nullptr &&
            !(S_ISDIR(info.st_mode) && info.st_dev == pin->device && info.st_ino == pin->inode)) {
            return Refuse(FolderRefusal::Swapped);
        }
        if (S_ISLNK(info.st_mode)) {
            return Follow(part);
        }
        if (!S_ISDIR(info.st_mode)) {
            return Fail(ENOTDIR);
        }
        const bool pinnedBefore = std::any_of(walk_.pins.begin(), walk_.pins.end(),
                                              [&path](const FolderPin& own) { return own.path == path; });
        if (mayBeSwapped(here_.info, user_) && !pinnedBefore) {
            walk_.pins.push_back({path, info.st_dev, info.st_ino});
        }
        here_ = Reached{std::move(part), info, path};
        return true;
    }

    bool StepUp() {
        Reached up;
        up.path = PathUp(here_.path);
        walk_.stoppedAt = up.path;
        up.fd.reset(openat(here_.fd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!up.fd.valid() || fstat(up.fd.get(), &up.info) != 0) {
            return Fail(errno);
        }
        here_ = std::move(up);
        return true;
    }

    // Opens the part below the folder reached, without following a link, and reads what it is; a missing
    // part is made first when it may be, unless a folder was pinned there.
    bool LookAt(const Part& next, const std::string& path, UniqueFd& part, struct stat& info) {
        const char* name = next.name.c_str();
        for (int tries = 0; tries < kLookTries; ++tries) {
            part.reset(openat(here_.fd.get(), name, kLookAtFolder));
            if (part.valid()) {
                return fstat(part.get(), &info) == 0 || Fail(errno);
            }
            if (errno == ENOTDIR) {
                // A link or a file: looked at as what it is. A folder or nothing by now changed in between,
                // and is looked at again.
                part.reset(openat(here_.fd.get(), name, kLookAtPart));
                if (!part.valid() && errno != ENOENT) {
                    return Fail(errno);
                }
                if (part.valid()) {
                    if (fstat(part.get(), &info) != 0) {
                        return Fail(errno);
                    }
                    if (!S_ISDIR(info.st_mode)) {
                        return true;
                    }
                }
                continue;
            }
            if (errno != ENOENT) {
                return Fail(errno);
            }
            if (PinAt(path) != nullptr) {
                return Refuse(FolderRefusal::Swapped);
            }
            if (!next.mayBeMade) {
                return Fail(ENOENT);
            }
            if (mkdirat(here_.fd.get(), name, kFolderMode) != 0 && errno != EEXIST) {
                return Fail(errno);
            }
        }
        return Fail(EAGAIN);
    }

    // The link's target goes in front of the parts still to walk: an absolute one from "/", a relative one
    // from the link's folder, where the walk stands.
    bool Follow(const UniqueFd& link) {
        if (++hops_ > kMaxLinkHops) {
            return Fail(ELOOP);
        }
        char target[kMaxLinkTarget];
        const ssize_t length = readlinkat(link.get(), "", target, sizeof target);
        if (length < 0) {
            return Fail(errno);
        }
        if (length == 0) {
            return Fail(ENOENT);
        }
        if (static_cast<std::size_t>(length) == sizeof target) {
            return Fail(ENAMETOOLONG);
        }
        if (target[0] == '/' && !StartAt(true)) {
            return false;
        }
        PushParts(std::string(target, static_cast<std::size_t>(length)), false);
        return true;
    }

    const bool make_;
    const FolderPins& pinned_;
    const uid_t user_;
    std::vector<Part> pending_;
    Reached here_;
    int hops_ = 0;
    FolderWalk walk_;
};

} // namespace

FolderWalk walkToFolder(const std::string& path, bool make, const FolderPins& pinned, uid_t user) {
    return Walker(make, pinned, user).Walk(path);
}

std::string refusedFolderText(const FolderWalk& walk) {
    const char* what = walk.refusal == FolderRefusal::Swapped
                           ? " is not the folder that was found there first"
                           : " is a link or a folder of another user";
    return "The folder " + walk.stoppedAt + what +
           ", in a folder that other users can write: nothing is written below it.";
}

} // namespace port
