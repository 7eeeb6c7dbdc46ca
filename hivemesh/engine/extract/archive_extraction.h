#pragma once

#include "port/archive/archive_limits.h"

#include <cstdint>
#include <string>

// Unpacking an update archive of the engine from memory into a folder: 7z (C7ZipExtractAction) or ZIP
// (CGZipExtractAction), chosen by the archive's kind. See extract_folder.h for what is written and how.

// Archive kinds, taken from the archive's URL.
constexpr std::uint32_t ARCHIVE_KIND_OTHER = 0;
constexpr std::uint32_t ARCHIVE_KIND_7Z = 1;
constexpr std::uint32_t ARCHIVE_KIND_ZIP = 2;

// What an extraction means for the engine update (the update results of the same numbers).
constexpr std::uint32_t EXTRACT_UPDATE_DONE = 0;    // everything was unpacked
constexpr std::uint32_t EXTRACT_UPDATE_FAILED = 5;  // not unpacked, or stopped part way: ends the update
constexpr std::uint32_t EXTRACT_UPDATE_PARTIAL = 6; // a 7z extraction ended with code 5: counted as done

// Action codes of both actions; 7z actions may also give the reader codes of seven_zip_extract_action.h.
constexpr std::uint32_t EXTRACT_OK = 0;
constexpr std::uint32_t EXTRACT_BAD_ARGUMENTS = 3; // null data, a size of 0, a null or empty folder

// An extraction strategy. Made for one extraction and deleted after it.
class IExtractAction {
public:
    virtual ~IExtractAction() = default;
    // Unpacks the `size` bytes at `data` into `folder`, made when missing; gives the action's code.
    virtual std::uint32_t Extract(const std::uint8_t* data, std::uint64_t size, const char* folder) = 0;
};

// An action's code as an update result: 0 gives 0; 1 to 4 give 5; 5 gives 6; any other value gives 0.
std::uint32_t MapExtractResult(std::uint32_t code);

// Unpacks an archive of `kind` (ARCHIVE_KIND_7Z or ARCHIVE_KIND_ZIP) into `folder` within `limits`, and
// gives the update result (EXTRACT_UPDATE_*). Any other kind gives EXTRACT_UPDATE_FAILED at once. Runs on
// the calling thread; entries written before a failure stay.
std::uint32_t ExtractArchive(std::uint32_t kind, const std::uint8_t* data, std::uint64_t size,
                             const std::string& folder, const ArchiveLimits& limits);
