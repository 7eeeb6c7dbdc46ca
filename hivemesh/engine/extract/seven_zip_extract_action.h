#pragma once

#include "hivemesh/engine/extract/archive_extraction.h"

#include <string>

// Unpacks a 7z archive from memory with libarchive (LZMA, LZMA2, the branch filters BCJ, BCJ2, ARM,
// ARM-Thumb, PPC, IA-64 and SPARC; every entry's CRC-32 checked). Folder entries are skipped: folders are
// made as parts of a file's path. Entries are written by ExtractFolder, in archive order; a file that is
// neither a regular file nor a folder (a link, a device) is refused. The extracting thread reads names in
// a UTF-8 locale of its own for the time of the call.

// Codes of Extract7zFromMemory, numbered like those of the 7z reader the format comes from.
constexpr std::uint32_t SEVEN_ZIP_OK = 0;
constexpr std::uint32_t SEVEN_ZIP_DATA_ERROR = 1;  // an entry's data cannot be decoded
constexpr std::uint32_t SEVEN_ZIP_OPEN_FAILED = 2; // the archive does not open (also: out of memory)
constexpr std::uint32_t SEVEN_ZIP_CRC_ERROR = 3;   // an entry's checksum does not match
constexpr std::uint32_t SEVEN_ZIP_UNSUPPORTED = 4; // an entry uses a method or encryption we cannot read
constexpr std::uint32_t SEVEN_ZIP_FILE_ERROR = 11; // an output folder or file cannot be made or written
constexpr std::uint32_t SEVEN_ZIP_REFUSED = 16;    // an entry breaks a rule of ExtractFolder or the limits

// Unpacks the `size` bytes at `data` into the existing or new `folder`; SEVEN_ZIP_OK when every entry was
// unpacked, else the code of the failure (entries before it stay unpacked).
std::uint32_t Extract7zFromMemory(const std::string& folder, const std::uint8_t* data, std::uint64_t size,
                                  const ArchiveLimits& limits);

// Keeps the codes 0 to 5 and turns any other into 1, so that every failure above counts as one.
std::uint32_t Map7zResult(std::uint32_t code);

// Codes: EXTRACT_OK, EXTRACT_BAD_ARGUMENTS, or Map7zResult of Extract7zFromMemory.
class C7ZipExtractAction final : public IExtractAction {
public:
    explicit C7ZipExtractAction(const ArchiveLimits& limits) : m_limits(limits) {}
    std::uint32_t Extract(const std::uint8_t* data, std::uint64_t size, const char* folder) override;

private:
    ArchiveLimits m_limits;
};
