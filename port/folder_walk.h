#pragma once

#include "port/unique_fd.h"

#include <string>
#include <sys/types.h>
#include <unistd.h>

// The one way in which a download reaches the folder of its file, on every road: the library's plain-HTTP
// road, the download engine, the engine's part folder, and every settle and fold of a part file. In a folder
// that other users can write (a shared games folder, a folder under /tmp), another user may put a link or a
// folder of their own where the download's path goes on; nothing they put there may steer a write.
//
// The walk goes from "/" (or, for a relative path, the current folder) one part of the path at a time, each
// part opened relative to the folder before it, never by the whole path:
// - A part that no other user can have put there is taken as it is, whatever its owner, and a link there is
//   followed: its folder is one that only this user and root can change (owned by one of them, not writable
//   by group or others), or it is a sticky folder and the part is this user's or root's, which nobody else
//   may rename or remove. This covers the path of the folder the user chose, which is the user's choice
//   ("/home" as root's link to "/var/home", the user's own link to another disk, a games folder that
//   another user owns in a folder of root's).
// - Anywhere else, that is wherever another user can add or swap names, a part must be a folder of this
//   user's (or root's), opened with O_NOFOLLOW: a link there (even one of this user's, which another user
//   may have renamed into place outside a sticky folder) or a folder of another user is refused. This covers
//   what lies below a shared download folder: the job's sub-folders and the part folder's parent.
// - A missing part is made with mkdirat (mode 0755, less the umask) when `make` is set, and then opened in
//   the same way, so that a link or a folder that another user puts there in between is refused as well.
//   Without `make` the walk fails there.
// - "." and empty parts are skipped; ".." opens the folder that holds the one reached so far.
// The library has only the folder's text, not where the user's choice ends and the job's sub-folders begin:
// the rule above needs neither, since it asks only whether someone other than this user (and root) could
// have put a part there. Group-writable folders count as writable by others (the walk cannot tell who is in
// the group); access control lists are not read.
//
// The folder that the walk reaches is held open: names below it are looked up relative to it, so a rename
// of any part of the path afterwards changes nothing. The file itself is not the walk's: whoever opens it
// does so relative to the folder, with O_NOFOLLOW, and checks that it is this user's.

namespace port {

// How a walk ended.
enum class FolderWalkEnd {
    Opened,  // the folder is held open
    Refused, // a part is a link or a folder that another user could have put there (see above)
    Failed,  // a part could not be opened or made: missing without `make`, a file, no permission, ...
};

// The end of a walk, with the folder it reached.
struct FolderWalk {
    FolderWalkEnd end = FolderWalkEnd::Failed;
    UniqueFd folder;       // Opened: the folder
    std::string stoppedAt; // Refused, Failed: the path up to and with the part that stopped the walk
    int error = 0;         // Failed: the errno of that step

    bool opened() const { return end == FolderWalkEnd::Opened; }
};

// Walks to the folder `path` as the user `user` (the process's own, except in tests) and makes what is
// missing when `make` is set. An empty path fails (ENOENT).
FolderWalk walkToFolder(const std::string& path, bool make, uid_t user = geteuid());

// The sentence every road logs for a refused walk, naming the part that stopped it.
std::string refusedFolderText(const FolderWalk& walk);

} // namespace port
