#pragma once

#include "port/unique_fd.h"

#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

// The one way in which a download reaches the folder of its file, on every road: the library's plain-HTTP
// road, the download engine, the engine's part folder, and every settle and fold of a part file. In a folder
// that other users can write (a shared games folder, a folder under /tmp), another user may put a link or a
// folder of their own where the download's path goes on, or rename one folder of the user's into the place
// of another; nothing they do there may steer a write.
//
// The walk goes from "/" (or, for a relative path, the current folder) one part of the path at a time. The
// kernel never resolves a link for it:
// - Each part is opened relative to the folder before it without following a link (O_PATH | O_NOFOLLOW),
//   and judged on that descriptor: who could have put it there (port/folder_trust.h), and what it is. A
//   folder is entered through that same descriptor, never looked up by name again.
// - A part that another user could have put there is refused: a part of another user in a folder that
//   others can write, a link with a second name there, or a link that another user may rename into place
//   (even one of the user's own, outside a sticky folder of the user's or root's). What nobody else could
//   have put there is taken as it is, whatever its owner: the path of the folder the user chose ("/home" as
//   root's link to "/var/home", the user's own link to another disk, a games folder of another user's in a
//   folder of root's).
// - A link that is taken is read from its descriptor (readlinkat) and its target walked part by part under
//   the same rules: an absolute target from "/", a relative one from the link's folder. A walk follows at
//   most kMaxLinkHops links (a loop fails with ELOOP).
// - A missing part of the path is made with mkdirat (mode 0755, less the umask) when `make` is set, and then
//   opened and judged in the same way, so that a link or a folder that another user puts there in between
//   is refused as well. A part that keeps vanishing or changing between two looks is looked at again a few
//   times, then the walk fails. Without `make`, and at a missing part of a link's target (a link leads to a
//   folder, it does not make one), the walk fails.
// - "." and empty parts are skipped; ".." enters the folder that holds the one reached so far.
// - Pins. Below a folder that others can write and that does not keep them from renaming the user's entries,
//   another user can later rename the folder the walk entered away and another folder of the user's into its
//   place. The walk names each such folder it entered in its pins: the path it walked up to the folder (every
//   link replaced by its target) with the folder's device and inode. A later walk that is given those pins
//   refuses anything under a pinned path that is not the pinned folder, and a pinned folder that is gone.
// The library has only the folder's text, not where the user's choice ends and the job's sub-folders begin:
// the rules above need neither, since they ask only whether someone other than the user (and root) could
// have put a part there.
//
// The folder that the walk reaches is held open: names below it are looked up relative to it, so a rename
// of any part of the path afterwards changes nothing. The file itself is not the walk's: whoever opens it
// does so relative to the folder, with O_NOFOLLOW, and checks on that descriptor that it is the user's.

namespace port {

// The most links one walk follows.
inline constexpr int kMaxLinkHops = 40;

// A folder that another user could swap for another folder of the user's, as one walk found it.
struct FolderPin {
    std::string path; // the path the walk took up to and with the folder, links replaced by their targets,
                      // ending with '/'
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(const FolderPin&) const = default;
};
using FolderPins = std::vector<FolderPin>;

// How a walk ended.
enum class FolderWalkEnd {
    Opened,  // the folder is held open
    Refused, // a part is one that another user could have put there, or not the folder pinned there
    Failed,  // a part could not be opened or made: missing without `make`, a file, no permission, a loop
};

// Why a walk was refused.
enum class FolderRefusal {
    Planted, // a link or a folder that another user could have put there
    Swapped, // under a pinned path, something other than the pinned folder, or nothing
};

// The end of a walk, with the folder it reached.
struct FolderWalk {
    FolderWalkEnd end = FolderWalkEnd::Failed;
    FolderRefusal refusal = FolderRefusal::Planted; // Refused: why
    int error = 0;                                  // Failed: the errno of that step
    UniqueFd folder;                                // Opened: the folder
    FolderPins pins;                                // Opened: the folders entered that others could swap
    // Refused, Failed: the path the walk took up to and with the part that stopped it, links replaced by
    // their targets.
    std::string stoppedAt;

    bool opened() const { return end == FolderWalkEnd::Opened; }
};

// Walks to the folder `path` as the user `user` (the process's own, except in tests), making what is missing
// when `make` is set, and refusing anything under the paths of `pinned` that is not the folder pinned there.
// An empty path fails (ENOENT).
FolderWalk walkToFolder(const std::string& path, bool make, const FolderPins& pinned = {},
                        uid_t user = geteuid());

// The sentence every road logs for a refused walk, naming the part that stopped it.
std::string refusedFolderText(const FolderWalk& walk);

} // namespace port
