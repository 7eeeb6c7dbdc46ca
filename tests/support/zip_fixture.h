#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// One entry of a ZIP archive made for a test.
struct ZipFixtureEntry {
    ZipFixtureEntry(std::string entryName, std::string entryData, std::uint32_t attributes = 0,
                    std::string extra = {}, bool encrypt = false)
        : name(std::move(entryName)), data(std::move(entryData)), externalAttributes(attributes),
          localExtra(std::move(extra)), encrypted(encrypt) {}

    std::string name;
    std::string data;
    std::uint32_t externalAttributes; // MS-DOS attribute bits (the writer records host 0)
    std::string localExtra;           // raw local extra field
    bool encrypted;                   // encrypted with the password "secret"
};

// The DOS date and time every fixture entry carries: 2021-06-15 12:34:56 local time.
constexpr int kZipFixtureYear = 2021;

// A ZIP archive of the entries, written with minizip's writer (deflated), as bytes.
std::string MakeZipArchive(const std::vector<ZipFixtureEntry>& entries);

// A "UT" extra block with the flag byte and the given Unix times.
std::string UnixTimeExtra(std::uint8_t flags, const std::vector<std::int32_t>& times);

// The offset of the entry's local header within the archive bytes (npos when missing).
std::size_t LocalHeaderOffset(const std::string& archive, const std::string& name);

// `archive` with every occurrence of `from` replaced by `to`, which has the same length. A name that
// minizip's writer cannot take (one with a NUL) goes in as a placeholder and is patched afterwards.
std::string ReplaceBytes(std::string archive, const std::string& from, const std::string& to);

// Archives written byte by byte, as minizip's writer cannot make them.

// One stored entry "a" holding "x", behind ZIP64 end records that announce `announcedCount` entries.
std::string MakeZip64Archive(std::uint64_t announcedCount);

// `count` directory records, named "e0000", "e0001" and so on, that all point at one deflated local entry
// of `size` zero bytes: each record unpacks the same bytes again.
std::string MakeOverlappingArchive(int count, std::size_t size);

} // namespace test_support
