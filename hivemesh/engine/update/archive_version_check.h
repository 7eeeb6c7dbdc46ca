#pragma once

#include "port/archive/archive_limits.h"

#include <cstdint>
#include <string>

// The signature of an update archive says who made it, not which version it is: the manifest that
// announces the version is not signed, so whoever answers the manifest request could hand out any archive
// the publisher ever signed as any version. So before an archive is unpacked where the engine program
// lives, the engine program in it must carry, in its own version block, the version that the manifest
// announced (which may be older than the installed one: a publisher may step back on purpose).
//
// The archive is first unpacked into a private folder made in `folder` (removed again afterwards), the
// way it would be unpacked into `folder`, so that the program checked is exactly the file that would
// replace the engine program at `enginePath`, whatever the archive's entry names, duplicates or format.
// Runs on the worker thread that delivered the archive.
//
// `folder` ends with '/'. Gives UPDATE_RESULT_DONE when the archive may be unpacked into `folder`: it holds
// no file for `enginePath` (`enginePath` is not below `folder`, or the archive does not hold it), or that
// file's "FileVersion" (GetFileVersionString) is `announcedVersion`. UPDATE_RESULT_VERSION_REFUSED when it
// names another version or none; the extraction's failure (UPDATE_RESULT_EXTRACT_FAILED) when the archive
// cannot be unpacked whole, or the private folder cannot be made. Nothing of the archive is left in `folder`.
std::uint32_t CheckArchiveEngineVersion(std::uint32_t kind, const std::uint8_t* data, std::uint64_t size,
                                        const std::string& folder, const std::string& enginePath,
                                        const std::string& announcedVersion, const ArchiveLimits& limits);
