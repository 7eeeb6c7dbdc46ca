/*
 * Produces ZIP archive bytes for tests in two ways. MakeZipArchive writes real entries through
 * minizip into a numbered file in the current test home and reads that file back. MakeZip64Archive
 * and MakeOverlappingArchive assemble the headers by hand from a RawEntry through SharedFields,
 * LocalEntry, DirectoryRecord and the end records. LocalHeaderOffset finds an entry by scanning
 * central directory records, and ReplaceBytes patches bytes without moving any offset.
 */
#include "tests/support/zip_fixture.h"

#include "tests/support/file_bytes.h"
#include "tests/support/temp_home.h"

#include <minizip/zip.h>
#include <stdexcept>

namespace test_support {

namespace {

// Reads little-endian values. ReadU16 yields 32 bits, so ReadU32 can shift the upper half by 16.
// The caller keeps the bytes in range.
std::uint32_t ReadU16(const std::string& bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t ReadU32(const std::string& bytes, std::size_t at) {
    return ReadU16(bytes, at) | (ReadU16(bytes, at + 2) << 16);
}

// The offset of the entry's central directory record (npos when missing).
std::size_t CentralRecordOffset(const std::string& archive, const std::string& name) {
    // Tries every central directory signature. The name length sits 28 bytes in, and the name
    // starts after the 46-byte fixed record. The first record whose name matches in full and in
    // length wins.
    const std::string signature("PK\x01\x02", 4);
    for (std::size_t at = archive.find(signature); at != std::string::npos;
         at = archive.find(signature, at + 1)) {
        const std::uint32_t nameLength = ReadU16(archive, at + 28);
        if (archive.compare(at + 46, nameLength, name) == 0)
            return at;
    }
    return std::string::npos;
}

// Writes the lowest `width` bytes, least significant first; higher bits are dropped.
void AppendLittleEndian(std::string& bytes, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
        bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// An entry as its headers describe it; `stored` is what lies in the archive after the local header.
struct RawEntry {
    std::string name;
    std::string stored;
    std::uint16_t method; // 0 stored, 8 deflated
    std::uint32_t crc;
    std::uint64_t size;
};

// The fields that the local header and the directory record share, from "version needed" to the name's
// length (the header's date and time are 1980-01-01 00:00).
std::string SharedFields(const RawEntry& entry) {
    std::string bytes;
    AppendLittleEndian(bytes, 20, 2);
    AppendLittleEndian(bytes, 0, 2);
    AppendLittleEndian(bytes, entry.method, 2);
    // The DOS time in the low half is 00:00:00. The high half, 0x0021, is year 0 counted from
    // 1980, month 1, day 1.
    AppendLittleEndian(bytes, 0x00210000, 4);
    AppendLittleEndian(bytes, entry.crc, 4);
    AppendLittleEndian(bytes, entry.stored.size(), 4);
    AppendLittleEndian(bytes, entry.size, 4);
    AppendLittleEndian(bytes, entry.name.size(), 2);
    return bytes;
}

std::string LocalEntry(const RawEntry& entry) {
    std::string bytes("PK\x03\x04", 4);
    bytes += SharedFields(entry);
    // The extra-field length is zero. With the 4-byte signature and the 24 shared bytes, the local
    // header is 30 bytes.
    AppendLittleEndian(bytes, 0, 2);
    return bytes + entry.name + entry.stored;
}

std::string DirectoryRecord(const RawEntry& entry, std::uint64_t localOffset) {
    std::string bytes("PK\x01\x02", 4);
    AppendLittleEndian(bytes, 20, 2);
    bytes += SharedFields(entry);
    bytes.append(2 + 2 + 2 + 2 + 4, '\0'); // extra and comment length, disk, attributes
    // With the 4-byte signature, the 2-byte version, the 24 shared bytes and 12 zero bytes, this
    // offset lands at byte 42, where LocalHeaderOffset reads it.
    AppendLittleEndian(bytes, localOffset, 4);
    return bytes + entry.name;
}

// The end-of-directory record of one disk, without a comment.
std::string EndRecord(std::uint16_t count, std::uint32_t directorySize, std::uint32_t directoryOffset) {
    std::string bytes("PK\x05\x06", 4);
    AppendLittleEndian(bytes, 0, 4);
    AppendLittleEndian(bytes, count, 2);
    AppendLittleEndian(bytes, count, 2);
    AppendLittleEndian(bytes, directorySize, 4);
    AppendLittleEndian(bytes, directoryOffset, 4);
    AppendLittleEndian(bytes, 0, 2);
    return bytes;
}

// The ZIP64 end record at `at` and its locator.
std::string Zip64EndRecords(std::uint64_t count, std::uint64_t directorySize, std::uint64_t directoryOffset,
                            std::uint64_t at) {
    std::string bytes("PK\x06\x06", 4);
    // The record size counts the 44 bytes after its first 12. The value 45 is the version that
    // ZIP64 records carry.
    AppendLittleEndian(bytes, 44, 8);
    AppendLittleEndian(bytes, 45, 2);
    AppendLittleEndian(bytes, 45, 2);
    AppendLittleEndian(bytes, 0, 8);
    AppendLittleEndian(bytes, count, 8);
    AppendLittleEndian(bytes, count, 8);
    AppendLittleEndian(bytes, directorySize, 8);
    AppendLittleEndian(bytes, directoryOffset, 8);
    bytes += std::string("PK\x06\x07", 4);
    AppendLittleEndian(bytes, 0, 4);
    // The locator points back at `at`, the ZIP64 record's own offset, and counts one disk in
    // total.
    AppendLittleEndian(bytes, at, 8);
    AppendLittleEndian(bytes, 1, 4);
    return bytes;
}

std::string RawDeflate(const std::string& data) {
    z_stream stream{};
    // Negative window bits give a raw deflate stream with no zlib header, which is how ZIP method
    // 8 stores data. The buffer sized by deflateBound lets one Z_FINISH call finish the stream.
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::string packed(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    deflate(&stream, Z_FINISH);
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    return packed;
}

std::uint32_t Crc(const std::string& data) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

} // namespace

std::string MakeZipArchive(const std::vector<ZipFixtureEntry>& entries) {
    static int counter = 0;
    const std::string path =
        (currentHome().root() / ("fixture-" + std::to_string(++counter) + ".zip")).string();
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr)
        throw std::runtime_error("cannot write a ZIP fixture");
    for (const ZipFixtureEntry& entry : entries) {
        zip_fileinfo info{};
        // The fields are seconds, minutes, hours, day, zero-based month (5 is June) and year.
        info.tmz_date = {56, 34, 12, 15, 5, kZipFixtureYear};
        info.external_fa = entry.externalAttributes;
        // Encrypted entries get the password "secret" and the checksum of their data.
        const char* password = entry.encrypted ? "secret" : nullptr;
        // minizip takes the CRC up front to build the header of an encrypted entry, because that
        // header is written before the data.
        const uLong crc =
            crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size()));
        // The extra field goes into the local header only; the central record gets none. The final
        // 0 leaves ZIP64 off.
        zipOpenNewFileInZip3_64(zip, entry.name.c_str(), &info, entry.localExtra.data(),
                                static_cast<uInt>(entry.localExtra.size()), nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, password, crc,
                                0);
        zipWriteInFileInZip(zip, entry.data.data(), static_cast<unsigned>(entry.data.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
    return test_support::ReadFileBytes(path);
}

std::string UnixTimeExtra(std::uint8_t flags, const std::vector<std::int32_t>& times) {
    std::string block = "UT";
    // The size counts the flag byte plus four bytes per time. With two times it is 9, which makes
    // a 13-byte block once the 4-byte header is added.
    const std::size_t size = 1 + 4 * times.size();
    block += static_cast<char>(size & 0xFF);
    block += static_cast<char>(size >> 8);
    block += static_cast<char>(flags);
    for (const std::int32_t time : times) {
        for (int shift = 0; shift < 32; shift += 8)
            block += static_cast<char>((static_cast<std::uint32_t>(time) >> shift) & 0xFF);
    }
    return block;
}

std::size_t LocalHeaderOffset(const std::string& archive, const std::string& name) {
    const std::size_t central = CentralRecordOffset(archive, name);
    return central == std::string::npos ? central : ReadU32(archive, central + 42);
}

std::string ReplaceBytes(std::string archive, const std::string& from, const std::string& to) {
    if (from.size() != to.size())
        throw std::invalid_argument("a replacement must keep the archive's length");
    // The search resumes after each replacement, so inserted bytes are not matched again. The
    // equal lengths keep every size and offset field valid.
    for (auto at = archive.find(from); at != std::string::npos; at = archive.find(from, at + to.size()))
        archive.replace(at, from.size(), to);
    return archive;
}

std::string MakeZip64Archive(std::uint64_t announcedCount) {
    const RawEntry entry{"a", "x", 0, Crc("x"), 1};
    std::string archive = LocalEntry(entry);
    const std::string directory = DirectoryRecord(entry, 0);
    const std::uint64_t directoryOffset = archive.size();
    archive += directory;
    // Here archive.size() is the ZIP64 record's offset: a 32-byte local entry plus a 47-byte
    // directory record places it at 79.
    archive += Zip64EndRecords(announcedCount, directory.size(), directoryOffset, archive.size());
    // The plain end record leaves every field to the ZIP64 one.
    return archive + EndRecord(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
}

std::string MakeOverlappingArchive(int count, std::size_t size) {
    if (count < 1 || count > 10000)
        throw std::invalid_argument("an overlapping archive has 1 to 10000 records");
    const std::string zeros(size, '\0');
    RawEntry entry{"e0000", RawDeflate(zeros), 8, Crc(zeros), size};
    std::string archive = LocalEntry(entry);
    std::string directory;
    for (int i = 0; i < count; ++i) {
        const std::string number = std::to_string(i);
        // Pads the number to four digits. The limit of 10000 keeps it within four digits and
        // within the 16-bit count.
        entry.name = "e" + std::string(4 - number.size(), '0') + number;
        // Every record points at offset 0 with the same method, CRC and sizes. For example, a
        // count of 3 and a size of 1000 give three names that unpack the same stream to 3000 bytes
        // in all.
        directory += DirectoryRecord(entry, 0);
    }
    const std::uint64_t directoryOffset = archive.size();
    archive += directory;
    return archive + EndRecord(static_cast<std::uint16_t>(count),
                               static_cast<std::uint32_t>(directory.size()),
                               static_cast<std::uint32_t>(directoryOffset));
}

} // namespace test_support
