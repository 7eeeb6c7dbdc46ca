#pragma once

#include <cstdint>
#include <string>

namespace port {

// Where the free space of a file system comes from.
class DiskSpaceSource {
public:
    virtual ~DiskSpaceSource() = default;
    // The free bytes of the file system that holds path; false when they cannot be read.
    virtual bool freeBytes(const std::string& path, std::uint64_t& bytes) = 0;
};

// The free bytes (free blocks times the fragment size) of the file system that holds path. The path need
// not exist yet: its nearest existing ancestor is asked (a relative path ends at the current folder). An
// empty path gives false. Answers from the test source when one is installed.
bool freeDiskSpace(const std::string& path, std::uint64_t& bytes);

// Replaces the source for every thread; nullptr restores the system's. The source must outlive its use.
void setDiskSpaceSourceForTesting(DiskSpaceSource* source);

} // namespace port
