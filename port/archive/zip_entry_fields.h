#pragma once

#include <cstdint>
#include <string>

// Helpers that turn an entry's raw directory fields into the fields of ZipEntryInfo.

// Makes an entry name safe for unpacking: drops drive prefixes, leading separators and parent steps, then
// keeps only the plain folder and file names ('/' between them, '\' counts as a separator too), so that the
// name never leads out of the folder it is unpacked into. A trailing separator is kept.
std::string SanitizeZipEntryName(std::string name);

// Whether `part` may be made as one file or folder name: not empty, not "." or "..", no control characters.
bool IsSafeZipPathPart(const std::string& part);

// Whether `name` holds a NUL or another control character (below 0x20, or 0x7F).
bool HasZipControlCharacter(const std::string& name);

// The attribute bits from the external attribute word and the host that made the entry.
std::uint32_t ZipEntryAttributes(std::uint32_t externalAttributes, std::uint32_t versionMadeBy);

// A DOS date and time, read as local time, as a UTC FILETIME.
std::uint64_t DosDateTimeToFileTime(std::uint32_t dosDate);

// A Unix time (seconds since 1970-01-01 UTC) as a FILETIME.
std::uint64_t UnixTimeToFileTime(std::int64_t seconds);

// Applies the first "UT" block of a local extra field: flag bits 0, 1 and 2 replace the last-write, access
// and creation time. Values that would lie beyond the field are not read.
void ApplyZipExtendedTimes(const std::uint8_t* extra, std::size_t size, std::uint64_t& lastWriteTime,
                           std::uint64_t& accessTime, std::uint64_t& creationTime);
