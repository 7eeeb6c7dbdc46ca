#pragma once

#include <cstdint>
#include <string>

namespace port {

// Where the free space of a file system comes from.
class DiskSpaceSource {
public:
    virtual ~DiskSpaceSource() = default;
    // The bytes the caller can still write to the file system that holds path; false when they cannot
    // be read.
    virtual bool freeBytes(const std::string& path, std::uint64_t& bytes) = 0;
};

// The free bytes that the caller can write on the file system that holds path: the free blocks available
// to an unprivileged user times the fragment size. The blocks the file system keeps in reserve for root do
// not count (on a large ext4 disk they are 5% of it), since a download running as the user cannot fill
// them. The path need not exist yet: its nearest existing ancestor is asked (a relative path ends at the
// current folder). An empty path gives false. Answers from the test source when one is installed.
bool freeDiskSpace(const std::string& path, std::uint64_t& bytes);

// Replaces the source for every thread; nullptr restores the system's. The source must outlive its use.
void setDiskSpaceSourceForTesting(DiskSpaceSource* source);

} // namespace port
