#include "port/archive/zip_directory_capacity.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::uint64_t kSmallestDirectoryRecord = 46;
// The end records lie within the last 64 KiB: the comment after them holds at most 0xFFFF bytes.
constexpr std::uint64_t kEndSearchWindow = 0xFFFF;

constexpr std::string_view kEndSignature("PK\x05\x06", 4);
constexpr std::string_view kZip64LocatorSignature("PK\x06\x07", 4);
constexpr std::string_view kZip64EndSignature("PK\x06\x06", 4);

constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kEndDirectorySizeAt = 12;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64LocatorDiskAt = 4;   // the disk that holds the ZIP64 end record
constexpr std::size_t kZip64LocatorRecordAt = 8; // the ZIP64 end record's offset
constexpr std::size_t kZip64LocatorDisksAt = 16; // the number of disks
constexpr std::size_t kZip64EndRecordSize = 56;
constexpr std::size_t kZip64EndDirectorySizeAt = 40;

std::uint64_t LittleEndian(const std::uint8_t* bytes, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;)
        value = (value << 8) | bytes[i];
    return value;
}

// `size` bytes at `offset`, or nothing when the stream holds fewer.
std::optional<std::vector<std::uint8_t>> ReadExactly(ZipStream& stream, std::uint64_t offset,
                                                     std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    if (stream.ReadAt(offset, bytes.data(), size) != size)
        return std::nullopt;
    return bytes;
}

// The directory size of the ZIP64 end record that a locator at `locatorAt` leads to. minizip takes the
// record only from a locator of disk 0 in an archive of one disk.
std::optional<std::uint64_t> Zip64DirectorySize(ZipStream& stream, std::uint64_t locatorAt) {
    const auto locator = ReadExactly(stream, locatorAt, kZip64LocatorSize);
    if (!locator || LittleEndian(locator->data() + kZip64LocatorDiskAt, 4) != 0 ||
        LittleEndian(locator->data() + kZip64LocatorDisksAt, 4) != 1)
        return std::nullopt;
    const auto record =
        ReadExactly(stream, LittleEndian(locator->data() + kZip64LocatorRecordAt, 8), kZip64EndRecordSize);
    if (!record || std::string_view(reinterpret_cast<const char*>(record->data()), 4) != kZip64EndSignature)
        return std::nullopt;
    return LittleEndian(record->data() + kZip64EndDirectorySizeAt, 8);
}

std::optional<std::uint64_t> DirectorySize(ZipStream& stream, std::uint64_t length) {
    const std::uint64_t windowStart = length - std::min(length, kEndSearchWindow);
    std::string tail(length - windowStart, '\0');
    if (stream.ReadAt(windowStart, tail.data(), tail.size()) != tail.size())
        return std::nullopt;

    if (const auto locatorAt = tail.rfind(kZip64LocatorSignature); locatorAt != std::string::npos) {
        if (const auto size = Zip64DirectorySize(stream, windowStart + locatorAt))
            return size;
    }
    const auto endAt = tail.rfind(kEndSignature);
    if (endAt == std::string::npos || tail.size() - endAt < kEndRecordSize)
        return std::nullopt;
    return LittleEndian(reinterpret_cast<const std::uint8_t*>(tail.data()) + endAt + kEndDirectorySizeAt, 4);
}

} // namespace

std::uint64_t ZipDirectoryCapacity(ZipStream& stream) {
    const std::uint64_t length = stream.Length();
    const std::optional<std::uint64_t> size = DirectorySize(stream, length);
    if (!size)
        return 0;
    return std::min(*size, length) / kSmallestDirectoryRecord;
}
