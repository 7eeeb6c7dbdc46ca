#pragma once

#include <cstddef>
#include <cstdint>

// The longest path the library handles; longer paths are refused, not cut.
inline constexpr std::size_t UT_MAX_PATH_LENGTH = 259;

// The free bytes that the caller can write (root's reserve not counted) on the file system that holds
// path (or would hold it: a folder that does not exist yet is looked up through its nearest existing
// ancestor). False, with freeBytes untouched, when they cannot be read.
bool ut_GetDiskFreeSpace(const char* path, std::uint64_t& freeBytes);

// Whether bytesNeeded fit on the file system of path: a need of 0 or less always fits; otherwise the free
// bytes (0 when unreadable) must be strictly greater than the need.
bool ut_HasEnoughDiskSpace(const char* path, std::int64_t bytesNeeded);

// Creates every folder of path that is followed by a '/': for "a/b/" both a and b, for "a/b" only a (the
// last component is taken to be a file name), through the walk of port/folder_walk.h, which makes nothing
// through a link or a folder that another user could have put on the way. 1 on success or when the folders
// exist already; 0 for an empty or too long path and when a folder cannot be made or is refused. A folder
// that another thread or process creates at the same moment counts as made.
int ut_MakeDirectories(const char* path);
