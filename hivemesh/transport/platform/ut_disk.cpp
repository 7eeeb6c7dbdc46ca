/*
 * Reads free disk space through port::freeDiskSpace, checks a byte need against it, and creates a
 * path's leading folders through port::walkToFolder.
 */
#include "hivemesh/transport/platform/ut_disk.h"

#include "port/disk_space.h"
#include "port/folder_walk.h"

#include <cstring>
#include <string>

bool ut_GetDiskFreeSpace(const char* path, std::uint64_t& freeBytes) {
    if (!path) {
        return false;
    }
    std::uint64_t bytes = 0;
    if (!port::freeDiskSpace(path, bytes)) {
        return false;
    }
    freeBytes = bytes;
    return true;
}

bool ut_HasEnoughDiskSpace(const char* path, std::int64_t bytesNeeded) {
    if (bytesNeeded <= 0) {
        return true;
    }
    std::uint64_t freeBytes = 0;
    // A failed read leaves freeBytes at 0, so any positive need fails.
    ut_GetDiskFreeSpace(path, freeBytes);
    return freeBytes > static_cast<std::uint64_t>(bytesNeeded);
}

int ut_MakeDirectories(const char* path) {
    if (!path || path[0] == '\0' || std::strlen(path) > UT_MAX_PATH_LENGTH) {
        return 0;
    }
    const std::string whole(path);
    // Without a '/', rfind gives npos and npos + 1 wraps to 0, so folders is empty and the answer
    // is 1; "a/b" gives "a/".
    const std::string folders = whole.substr(0, whole.rfind('/') + 1);
    return folders.empty() || port::walkToFolder(folders, true).opened() ? 1 : 0;
}
