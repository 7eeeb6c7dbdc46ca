#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// Who could have put a part of a path where it is, judged from what the kernel says of the part and of the
// folder that holds it (both read on descriptors the walk holds, port/folder_walk.h). The user and root are
// trusted; every other user may have put, renamed or removed whatever their rights allow.
//
// - Users other than the user and root may add, rename and remove names in a folder that one of them owns,
//   or that is writable by group or others (the walk cannot tell who is in the group; access control lists
//   are not read).
// - A sticky folder keeps them from renaming or removing the user's and root's entries, but only when its
//   owner is the user or root: the owner of a sticky folder may rename every entry in it.
// - A link with more than one name may have had its second name made anywhere by anyone (where the kernel
//   allows hard links to files of others): its owner says nothing about who put this name here.

namespace port {

// Whether `owner` is the user or root.
bool isTrustedOwner(uid_t owner, uid_t user);

// Whether a user other than `user` and root may add, rename or remove names in `folder`.
bool othersMayWrite(const struct stat& folder, uid_t user);

// Whether another user could have put `entry` into `folder`, or could swap something else into its place
// before its name is looked up again: a part of another user, a link with a second name, or a link that
// another user may rename into place (one in a folder they can write that does not keep them from it).
bool mayBePlanted(const struct stat& folder, const struct stat& entry, uid_t user);

// Whether another user could later rename a folder of `folder` away and another folder of the user's into
// its place: a folder they can write that does not keep them from renaming the user's entries.
bool mayBeSwapped(const struct stat& folder, uid_t user);

} // namespace port
