#include "hivemesh/transport/platform/ut_disk.h"

#include "port/disk_space.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool isFolder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool makeFolder(const std::string& path) {
    return mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && isFolder(path));
}

} // namespace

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
    ut_GetDiskFreeSpace(path, freeBytes);
    return freeBytes > static_cast<std::uint64_t>(bytesNeeded);
}

int ut_MakeDirectories(const char* path) {
    if (!path || path[0] == '\0' || std::strlen(path) > UT_MAX_PATH_LENGTH) {
        return 0;
    }
    if (access(path, F_OK) == 0) {
        return 1;
    }
    const std::string whole(path);
    for (std::string::size_type slash = whole.find('/', 1); slash != std::string::npos;
         slash = whole.find('/', slash + 1)) {
        if (!makeFolder(whole.substr(0, slash + 1))) {
            return 0;
        }
    }
    return 1;
}
