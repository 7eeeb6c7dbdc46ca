/*
 * Turns raw directory and extra-field values into ZipEntryInfo fields: names are cleaned in two
 * passes (prefix stripping, then rebuilding from plain parts), single path parts and control
 * characters are checked, attribute bits are mapped by the host that made the entry, and DOS and
 * Unix times become FILETIME values. The functions keep no shared state; SanitizeZipEntryName
 * drives DropOneUnsafePrefix, and IsSafeZipPathPart relies on HasZipControlCharacter.
 */
#include "port/archive/zip_entry_fields.h"

#include "port/archive/zip_archive_reader.h"

#include <algorithm>
#include <ctime>

namespace {

constexpr std::uint64_t kFileTimeOfUnixEpoch = 116444736000000000ULL;
constexpr std::uint64_t kFileTimeStepsPerSecond = 10000000ULL;

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// One step of the name clean-up; false when none applies.
bool DropOneUnsafePrefix(std::string& name) {
    // Any character followed by ':' counts as a drive prefix, so "C:\x" becomes "\x", and the next
    // step drops the separator.
    if (name.size() >= 2 && name[1] == ':') {
        name.erase(0, 2);
        return true;
    }
    if (!name.empty() && IsSeparator(name[0])) {
        name.erase(0, 1);
        return true;
    }
    // Everything up to and including the first parent step goes, 4 bytes per step: "a/../../b"
    // becomes "../b", and the rule below then leaves "b".
    for (const char* step : {"\\..\\", "\\../", "/../", "/..\\"}) {
        const auto at = name.find(step);
        if (at != std::string::npos) {
            name.erase(0, at + 4);
            return true;
        }
    }
    if (name.size() >= 3 && name[0] == '.' && name[1] == '.' && IsSeparator(name[2])) {
        name.erase(0, 3);
        return true;
    }
    return false;
}

} // namespace

std::string SanitizeZipEntryName(std::string name) {
    // Each successful step erases at least one byte, so the loop ends; it repeats because one
    // removal can expose another prefix.
    while (DropOneUnsafePrefix(name)) {
    }
    // Whatever parent or current steps are left (a trailing "..", "a/./b") are dropped as well, and both
    // separators become '/'.
    const bool isFolder = !name.empty() && IsSeparator(name.back());
    std::string safe;
    std::size_t start = 0;
    // The `<=` also visits the part after the last separator. "a\./b/.." yields the parts a, ., b
    // and .., which gives "a/b".
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !IsSeparator(name[end]))
            ++end;
        const std::string part = name.substr(start, end - start);
        if (!part.empty() && part != "." && part != "..") {
            if (!safe.empty())
                safe += '/';
            safe += part;
        }
        start = end + 1;
    }
    // The folder mark is kept only when a name remains, so "../" gives "" rather than "/".
    if (isFolder && !safe.empty())
        safe += '/';
    return safe;
}

bool IsSafeZipPathPart(const std::string& part) {
    if (part.empty() || part == "." || part == ".." || HasZipControlCharacter(part))
        return false;
    return std::none_of(part.begin(), part.end(), IsSeparator);
}

bool HasZipControlCharacter(const std::string& name) {
    return std::any_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

std::uint32_t ZipEntryAttributes(std::uint32_t externalAttributes, std::uint32_t versionMadeBy) {
    // Without a DOS-style host, the high word is read as a Unix mode: bit 30 is the directory
    // type, and a clear owner-write bit (bit 23) means read-only.
    bool directory = (externalAttributes & (1u << 30)) != 0;
    bool readOnly = (externalAttributes & (1u << 23)) == 0;
    bool hidden = false;
    bool system = false;
    bool archive = true;
    const std::uint32_t host = (versionMadeBy >> 8) & 0xFF;
    // For these host codes, the low byte carries DOS attribute bits, and it replaces every flag
    // above.
    if (host == 0 || host == 7 || host == 11 || host == 14) {
        readOnly = (externalAttributes & 0x01) != 0;
        hidden = (externalAttributes & 0x02) != 0;
        system = (externalAttributes & 0x04) != 0;
        directory = (externalAttributes & 0x10) != 0;
        archive = (externalAttributes & 0x20) != 0;
    }
    return (directory ? ZIP_ATTR_DIRECTORY : 0) | (archive ? ZIP_ATTR_ARCHIVE : 0) |
           (hidden ? ZIP_ATTR_HIDDEN : 0) | (readOnly ? ZIP_ATTR_READONLY : 0) |
           (system ? ZIP_ATTR_SYSTEM : 0);
}

std::uint64_t DosDateTimeToFileTime(std::uint32_t dosDate) {
    const std::uint32_t date = dosDate >> 16;
    const std::uint32_t time = dosDate & 0xFFFF;
    std::tm local{};
    // DOS years count from 1980 and tm_year from 1900, hence 80. Months 1–12 become 0–11, and
    // seconds are stored halved (17 gives 34).
    local.tm_year = 80 + static_cast<int>((date >> 9) & 0x7F);
    local.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
    local.tm_mday = static_cast<int>(date & 0x1F);
    local.tm_hour = static_cast<int>((time >> 11) & 0x1F);
    local.tm_min = static_cast<int>((time >> 5) & 0x3F);
    local.tm_sec = static_cast<int>(2 * (time & 0x1F));
    local.tm_isdst = -1;
    return UnixTimeToFileTime(static_cast<std::int64_t>(std::mktime(&local)));
}

std::uint64_t UnixTimeToFileTime(std::int64_t seconds) {
    // Signed arithmetic lets times before 1970 come out earlier than the epoch constant; 0 seconds
    // gives exactly that constant.
    return static_cast<std::uint64_t>(seconds * static_cast<std::int64_t>(kFileTimeStepsPerSecond) +
                                      static_cast<std::int64_t>(kFileTimeOfUnixEpoch));
}

void ApplyZipExtendedTimes(const std::uint8_t* extra, std::size_t size, std::uint64_t& lastWriteTime,
                           std::uint64_t& accessTime, std::uint64_t& creationTime) {
    const auto u16 = [extra](std::size_t at) {
        return static_cast<std::uint16_t>(extra[at] | (extra[at + 1] << 8));
    };
    std::size_t position = 0;
    // Each block is a 2-byte id and a 2-byte data size, followed by its data; other blocks are
    // skipped by their size.
    while (position + 4 <= size) {
        const std::uint16_t id = u16(position);
        const std::uint16_t dataSize = u16(position + 2);
        const std::size_t data = position + 4;
        if (id != ('U' | ('T' << 8))) {
            position = data + dataSize;
            continue;
        }
        // The flags byte must lie inside the field, or nothing is applied.
        if (data >= size)
            return;
        const std::uint8_t flags = extra[data];
        std::size_t at = data + 1;
        std::uint64_t* targets[] = {&lastWriteTime, &accessTime, &creationTime};
        for (int bit = 0; bit < 3; ++bit) {
            if ((flags & (1u << bit)) == 0)
                continue;
            if (at + 4 > size)
                return;
            // Four little-endian bytes are read as signed 32-bit seconds.
            const auto seconds = static_cast<std::int32_t>(static_cast<std::uint32_t>(u16(at)) |
                                                           (static_cast<std::uint32_t>(u16(at + 2)) << 16));
            *targets[bit] = UnixTimeToFileTime(seconds);
            at += 4;
        }
        // Only the first "UT" block counts, even if it sets no times.
        return;
    }
}
