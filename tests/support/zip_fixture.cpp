#include "tests/support/zip_fixture.h"

#include "tests/support/temp_home.h"

#include <fstream>
#include <minizip/zip.h>
#include <sstream>
#include <stdexcept>

namespace test_support {

namespace {

std::uint32_t ReadU16(const std::string& bytes, std::size_t at) {
    return static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t ReadU32(const std::string& bytes, std::size_t at) {
    return ReadU16(bytes, at) | (ReadU16(bytes, at + 2) << 16);
}

// The offset of the entry's central directory record (npos when missing).
std::size_t CentralRecordOffset(const std::string& archive, const std::string& name) {
    const std::string signature("PK\x01\x02", 4);
    for (std::size_t at = archive.find(signature); at != std::string::npos;
         at = archive.find(signature, at + 1)) {
        const std::uint32_t nameLength = ReadU16(archive, at + 28);
        if (archive.compare(at + 46, nameLength, name) == 0)
            return at;
    }
    return std::string::npos;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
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
        info.tmz_date = {56, 34, 12, 15, 5, kZipFixtureYear};
        info.external_fa = entry.externalAttributes;
        // Encrypted entries get the password "secret" and the checksum of their data.
        const char* password = entry.encrypted ? "secret" : nullptr;
        const uLong crc =
            crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size()));
        zipOpenNewFileInZip3_64(zip, entry.name.c_str(), &info, entry.localExtra.data(),
                                static_cast<uInt>(entry.localExtra.size()), nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, password, crc,
                                0);
        zipWriteInFileInZip(zip, entry.data.data(), static_cast<unsigned>(entry.data.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
    return ReadWhole(path);
}

std::string UnixTimeExtra(std::uint8_t flags, const std::vector<std::int32_t>& times) {
    std::string block = "UT";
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
    for (auto at = archive.find(from); at != std::string::npos; at = archive.find(from, at + to.size()))
        archive.replace(at, from.size(), to);
    return archive;
}

} // namespace test_support
