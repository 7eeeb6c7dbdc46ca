#include "port/folder_trust.h"

namespace port {
namespace {

// Whether the folder keeps other users from renaming or removing the user's and root's entries.
bool ProtectsTrustedEntries(const struct stat& folder, uid_t user) {
    return (folder.st_mode & S_ISVTX) != 0 && isTrustedOwner(folder.st_uid, user);
}

// Whether the entry's owner says who put it there: the user or root, and not a link with a second name.
bool IsTrustedEntry(const struct stat& entry, uid_t user) {
    return isTrustedOwner(entry.st_uid, user) && !(S_ISLNK(entry.st_mode) && entry.st_nlink > 1);
}

} // namespace

bool isTrustedOwner(uid_t owner, uid_t user) {
    return owner == user || owner == 0;
}

bool othersMayWrite(const struct stat& folder, uid_t user) {
    return !isTrustedOwner(folder.st_uid, user) || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool mayBePlanted(const struct stat& folder, const struct stat& entry, uid_t user) {
    if (!othersMayWrite(folder, user)) {
        return false;
    }
    if (!IsTrustedEntry(entry, user)) {
        return true;
    }
    return S_ISLNK(entry.st_mode) && !ProtectsTrustedEntries(folder, user);
}

bool mayBeSwapped(const struct stat& folder, uid_t user) {
    return othersMayWrite(folder, user) && !ProtectsTrustedEntries(folder, user);
}

} // namespace port
