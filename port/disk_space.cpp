/*
 * Reports the free bytes for a path, either from a test source held in an atomic pointer or from
 * statvfs, walking a missing path up through its parents until one exists.
 */
#include "port/disk_space.h"

#include <atomic>
#include <cerrno>
#include <sys/statvfs.h>

namespace port {

namespace {

std::atomic<DiskSpaceSource*> g_testSource{nullptr};

// The folder that holds path: "a/b/c" -> "a/b", "/a" -> "/", "a" -> ".". Empty when there is none above.
std::string parentOf(const std::string& path) {
    // Trailing slashes are skipped, so "a/b/" gives "a", as "a/b" does.
    std::string::size_type end = path.find_last_not_of('/');
    if (end == std::string::npos) {
        return {}; // "/" or only separators: the root has no parent
    }
    const std::string::size_type slash = path.rfind('/', end);
    if (slash == std::string::npos) {
        // A bare name's parent is "."; "." itself has none, which ends the loop below.
        return path == "." ? std::string() : std::string(".");
    }
    const std::string::size_type parentEnd = path.find_last_not_of('/', slash);
    // All slashes before the name are skipped: "//a" gives "/".
    return parentEnd == std::string::npos ? std::string("/") : path.substr(0, parentEnd + 1);
}

bool freeBytesFromSystem(const std::string& path, std::uint64_t& bytes) {
    for (std::string candidate = path; !candidate.empty(); candidate = parentOf(candidate)) {
        struct statvfs info {};
        if (statvfs(candidate.c_str(), &info) == 0) {
            // Widened first, so the product is computed in 64 bits.
            bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
            return true;
        }
        // Only a missing name or a part that is not a folder moves up; any other error, such as
        // EACCES, fails.
        if (errno != ENOENT && errno != ENOTDIR) {
            return false;
        }
    }
    return false;
}

} // namespace

bool freeDiskSpace(const std::string& path, std::uint64_t& bytes) {
    if (path.empty()) {
        return false;
    }
    DiskSpaceSource* source = g_testSource.load(std::memory_order_acquire);
    return source ? source->freeBytes(path, bytes) : freeBytesFromSystem(path, bytes);
}

void setDiskSpaceSourceForTesting(DiskSpaceSource* source) {
    g_testSource.store(source, std::memory_order_release);
}

} // namespace port
