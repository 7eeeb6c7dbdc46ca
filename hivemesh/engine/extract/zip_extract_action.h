#pragma once

#include "hivemesh/engine/extract/archive_extraction.h"

// Unpacks a ZIP archive through the ZIP reader (zip_archive_reader.h), entry by entry in archive order,
// into files written by ExtractFolder (the reader writes each entry's bytes through the descriptor of its
// temporary file and checks its checksum). Codes: EXTRACT_OK; EXTRACT_BAD_ARGUMENTS; ZIP_EXTRACT_FAILED
// when the archive does not open, has more entries than the limit, or an entry cannot be read, is refused
// or cannot be written (the entries before it stay unpacked).
constexpr std::uint32_t ZIP_EXTRACT_FAILED = 4;

class CGZipExtractAction final : public IExtractAction {
public:
    explicit CGZipExtractAction(const ArchiveLimits& limits) : m_limits(limits) {}
    std::uint32_t Extract(const std::uint8_t* data, std::uint64_t size, const char* folder) override;

private:
    ArchiveLimits m_limits;
};
