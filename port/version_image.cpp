/*
 * Finds a program's version block by reading only ranges it has checked against a ProgramImage.
 * findVersionBlock reads the first 64 bytes, picks ELF or PE by their magic bytes, and hands that
 * header to findElfBlock or findPeBlock. The ELF path finds the section named kVersionSectionName
 * through the section-name string table. The PE path builds a section table to turn RVAs into file
 * offsets, then walks the type, name and language directories in PeResources. Both paths end in
 * readBlock, and any check that fails on the way answers an empty vector.
 */
#include "port/version_image.h"

#include "port/version_info.h"

#include <array>
#include <cstring>
#include <optional>
#include <type_traits>

namespace port {
namespace {

// A version block is at most 64 KiB: its root length is a u16.
constexpr std::uint64_t kMaxBlockSize = 0xFFFF;
// The node header is three u16 fields (length, value length, type), so a root length below this
// cannot even hold its own header.
constexpr std::size_t kNodeHeaderSize = 6;

// Little- or big-endian words out of bytes that were read already.
struct Endian {
    bool little = true;

    // Builds the value most significant byte first, so for little-endian it walks from the last
    // byte back. Example: bytes {0x34, 0x12}, width 2, little: 0x12 first, then (0x12 << 8) | 0x34
    // = 0x1234. Width must be at most 8, and all `width` bytes must already be in hand.
    std::uint64_t word(const std::uint8_t* bytes, std::size_t width) const {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            const std::size_t at = little ? width - 1 - i : i;
            value = (value << 8) | bytes[at];
        }
        return value;
    }
};

constexpr Endian kLittle{true};

// `count` records of `width` bytes at `offset`, when they all lie in the image.
std::optional<std::vector<std::uint8_t>> readTable(const ProgramImage& image, std::uint64_t offset,
                                                   std::uint64_t count, std::uint64_t width) {
    // The division keeps count * width from overflowing, and once count * width <= size the
    // subtraction cannot wrap. Example: size 100, width 8, count 12 passes (12 <= 12), and then
    // offset may be at most 4. A zero width is refused so the division is defined.
    if (width == 0 || count > image.size() / width || offset > image.size() - count * width)
        return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count * width));
    if (!image.readAt(offset, bytes.data(), bytes.size()))
        return std::nullopt;
    return bytes;
}

// The block at `offset`, `size` bytes long, cut to its root node's length.
std::vector<std::uint8_t> readBlock(const ProgramImage& image, std::uint64_t offset, std::uint64_t size) {
    // A declared size above kMaxBlockSize is cut to it, but the whole capped range must still lie
    // in the image or nothing is returned.
    const auto bytes = readTable(image, offset, std::min(size, kMaxBlockSize), 1);
    if (!bytes || bytes->size() < kNodeHeaderSize)
        return {};
    // The root length is read little-endian whatever the container's byte order. For example, 300
    // bytes read with a root length of 0x0120 keep the first 288.
    const std::uint64_t rootLength = kLittle.word(bytes->data(), 2);
    if (rootLength < kNodeHeaderSize || rootLength > bytes->size())
        return {};
    return std::vector<std::uint8_t>(bytes->begin(),
                                     bytes->begin() + static_cast<std::ptrdiff_t>(rootLength));
}

// ---- ELF: the section named ".hm_version" ----

constexpr std::uint32_t kSectionNoBits = 8; // SHT_NOBITS: the section has no bytes in the file

std::vector<std::uint8_t> findElfBlock(const ProgramImage& image,
                                       const std::array<std::uint8_t, 64>& header) {
    // header[4] is the ELF class (1 = 32-bit, 2 = 64-bit) and header[5] the data encoding (1 =
    // little-endian, 2 = big-endian); any other value answers empty.
    const bool wide = header[4] == 2;
    if ((header[4] != 1 && !wide) || (header[5] != 1 && header[5] != 2))
        return {};
    const Endian endian{header[5] == 1};
    const std::size_t wordWidth = wide ? 8 : 4;
    // The section header table's offset, its entry size, its entry count and the index of the
    // section-name string table sit at class-dependent places in the ELF header.
    const std::uint64_t sectionsAt = endian.word(&header[wide ? 0x28 : 0x20], wordWidth);
    const std::uint64_t sectionSize = endian.word(&header[wide ? 0x3A : 0x2E], 2);
    const std::uint64_t sectionCount = endian.word(&header[wide ? 0x3C : 0x30], 2);
    const std::uint64_t namesIndex = endian.word(&header[wide ? 0x3E : 0x32], 2);
    // Fields of a section header: name (u32), type (u32), ..., offset and size (words).
    constexpr std::size_t nameField = 0;
    constexpr std::size_t typeField = 4;
    const std::size_t offsetField = wide ? 24 : 16;
    const std::size_t sizeField = wide ? 32 : 20;
    // Extended section numbering (more than 65279 sections) is not for programs of ours.
    if (sectionSize < sizeField + wordWidth || namesIndex >= sectionCount)
        return {};
    const auto sections = readTable(image, sectionsAt, sectionCount, sectionSize);
    if (!sections)
        return {};
    // Reads from the section table already in memory. Callers keep index below sectionCount and at
    // + width within sectionSize, which the checks above guarantee.
    const auto field = [&](std::uint64_t index, std::size_t at, std::size_t width) {
        return endian.word(sections->data() + index * sectionSize + at, width);
    };

    const std::uint64_t namesAt = field(namesIndex, offsetField, wordWidth);
    const std::uint64_t namesSize = field(namesIndex, sizeField, wordWidth);
    // The string table's read is capped at the image size, and if its range does not lie in the
    // image the whole lookup fails.
    const auto names = readTable(image, namesAt, std::min(namesSize, image.size()), 1);
    if (!names)
        return {};
    // Comparing the terminating NUL as well keeps a longer name that merely begins with
    // kVersionSectionName from matching.
    const std::size_t wantedLength = sizeof kVersionSectionName; // with its NUL
    for (std::uint64_t index = 0; index < sectionCount; ++index) {
        const std::uint64_t nameAt = field(index, nameField, 4);
        // The name offset must lie in the string table and leave room for the whole name with its
        // NUL.
        if (nameAt >= names->size() || names->size() - nameAt < wantedLength ||
            std::memcmp(names->data() + nameAt, kVersionSectionName, wantedLength) != 0)
            continue;
        // Only the first section with the name is used. A NOBITS section has no file bytes, so it
        // answers empty instead of reading whatever lies at its offset.
        if (field(index, typeField, 4) == kSectionNoBits)
            return {};
        return readBlock(image, field(index, offsetField, wordWidth), field(index, sizeField, wordWidth));
    }
    return {};
}

// ---- PE: the RT_VERSION resource ----

constexpr std::uint32_t kResourceTypeVersion = 16;
// The position of the resource table among the optional header's data directories.
constexpr std::uint32_t kResourceDirectoryIndex = 2;
// In an entry's id word this bit marks a named entry; in its offset word it marks a subdirectory.
// The low 31 bits are an offset from the resource root.
constexpr std::uint32_t kSubdirectoryBit = 0x80000000u;
constexpr std::uint64_t kSectionHeaderSize = 40;

// Where a section's bytes sit in memory (virtualAddress) and in the file (rawSize bytes from
// rawAt).
struct PeSection {
    std::uint64_t virtualAddress = 0;
    std::uint64_t rawSize = 0;
    std::uint64_t rawAt = 0;
};

// Walks the resource tree from rootRva_, reading each directory and entry through fileOffset, so
// every RVA is mapped into a section's file bytes and bounds-checked before it is read.
class PeResources {
public:
    PeResources(const ProgramImage& image, std::vector<PeSection> sections, std::uint64_t rootRva)
        : image_(image), sections_(std::move(sections)), rootRva_(rootRva) {}

    // The version block: type 16, then the first name, then the first language.
    std::vector<std::uint8_t> versionBlock() const {
        // Level one is the entry with id 16 (RT_VERSION), and it must point to a subdirectory.
        const auto nameDirectory =
            entryOf(rootRva_, [](std::uint32_t id) { return id == kResourceTypeVersion; });
        if (!nameDirectory || (*nameDirectory & kSubdirectoryBit) == 0)
            return {};
        // Levels two and three take their first entry of any kind, so the first name and the first
        // language win; the last must be a leaf that points to a data entry.
        const auto languageDirectory = entryOf(rootRva_ + (*nameDirectory & ~kSubdirectoryBit), nullptr);
        if (!languageDirectory || (*languageDirectory & kSubdirectoryBit) == 0)
            return {};
        const auto dataEntry = entryOf(rootRva_ + (*languageDirectory & ~kSubdirectoryBit), nullptr);
        if (!dataEntry || (*dataEntry & kSubdirectoryBit) != 0)
            return {};
        std::array<std::uint8_t, 8> data{};
        // A data entry starts with the block's RVA (u32) and size (u32). The RVA is only checked
        // for one mapped byte here, because readBlock checks the full range.
        if (!readRva(rootRva_ + *dataEntry, data.data(), data.size()))
            return {};
        const auto at = fileOffset(kLittle.word(data.data(), 4), 1);
        if (!at)
            return {};
        return readBlock(image_, *at, kLittle.word(&data[4], 4));
    }

private:
    // The file offset of `length` bytes at `rva`, when a section holds them all in the file.
    std::optional<std::uint64_t> fileOffset(std::uint64_t rva, std::uint64_t length) const {
        // A section holds the range when rva falls inside its raw bytes and `length` bytes fit
        // from there. Example: virtualAddress 0x1000, rawSize 0x200, rawAt 0x400; rva 0x1010 with
        // length 16 maps to 0x410. The subtractions follow the rva >= check, so they cannot wrap,
        // and the first matching section wins.
        for (const PeSection& section : sections_) {
            if (rva >= section.virtualAddress && rva - section.virtualAddress < section.rawSize &&
                section.rawSize - (rva - section.virtualAddress) >= length)
                return section.rawAt + (rva - section.virtualAddress);
        }
        return std::nullopt;
    }

    bool readRva(std::uint64_t rva, std::uint8_t* out, std::size_t length) const {
        const auto at = fileOffset(rva, length);
        return at && image_.readAt(*at, out, length);
    }

    // The offset word of the first entry of the directory at `rva` whose id `wanted` accepts (any entry
    // when null; named entries never match an id).
    template <typename Accept> std::optional<std::uint32_t> entryOf(std::uint64_t rva, Accept wanted) const {
        // A directory is 16 bytes, with the u16 counts of named and id entries at 12 and 14; its
        // 8-byte entries (id word, offset word) follow it directly.
        std::array<std::uint8_t, 16> directory{};
        if (!readRva(rva, directory.data(), directory.size()))
            return std::nullopt;
        const std::uint64_t count = kLittle.word(&directory[12], 2) + kLittle.word(&directory[14], 2);
        for (std::uint64_t i = 0; i < count; ++i) {
            std::array<std::uint8_t, 8> entry{};
            if (!readRva(rva + directory.size() + 8 * i, entry.data(), entry.size()))
                return std::nullopt;
            const auto id = static_cast<std::uint32_t>(kLittle.word(entry.data(), 4));
            bool accepted = true;
            // For a null Accept this check is compiled out, so `wanted` is never called on
            // nullptr.
            if constexpr (!std::is_same_v<Accept, std::nullptr_t>)
                accepted = (id & kSubdirectoryBit) == 0 && wanted(id);
            if (accepted)
                return static_cast<std::uint32_t>(kLittle.word(&entry[4], 4));
        }
        return std::nullopt;
    }

    const ProgramImage& image_;
    std::vector<PeSection> sections_;
    std::uint64_t rootRva_;
};

std::vector<std::uint8_t> findPeBlock(const ProgramImage& image,
                                      const std::array<std::uint8_t, 64>& dosHeader) {
    // The DOS header's word at 0x3C gives the offset of the PE signature; the 24 bytes read are
    // that signature followed by the COFF file header.
    const std::uint64_t peAt = kLittle.word(&dosHeader[0x3C], 4);
    std::array<std::uint8_t, 24> fileHeader{};
    if (!image.readAt(peAt, fileHeader.data(), fileHeader.size()) ||
        std::memcmp(fileHeader.data(), "PE\0\0", 4) != 0)
        return {};
    // The section count is at 6 and the optional header's size at 20 of those 24 bytes.
    const std::uint64_t sectionCount = kLittle.word(&fileHeader[6], 2);
    const std::uint64_t optionalSize = kLittle.word(&fileHeader[20], 2);
    const auto optional = readTable(image, peAt + fileHeader.size(), optionalSize, 1);
    if (!optional || optional->size() < 2)
        return {};
    const std::uint64_t magic = kLittle.word(optional->data(), 2);
    // The optional header's magic selects PE32 (0x10b, data directories at 96) or PE32+ (0x20b, at
    // 112); any other magic answers empty.
    const std::size_t directoriesAt = magic == 0x10b ? 96 : magic == 0x20b ? 112 : 0;
    // The optional header must hold the resource directory entry, and the data directory count
    // stored just before the directories must exceed its index.
    if (directoriesAt == 0 || optional->size() < directoriesAt + 8 * (kResourceDirectoryIndex + 1) ||
        kLittle.word(&(*optional)[directoriesAt - 4], 4) <= kResourceDirectoryIndex)
        return {};
    const std::uint64_t resourceRva =
        kLittle.word(&(*optional)[directoriesAt + 8 * kResourceDirectoryIndex], 4);

    // Section headers follow the optional header directly, 40 bytes each.
    const auto table =
        readTable(image, peAt + fileHeader.size() + optionalSize, sectionCount, kSectionHeaderSize);
    if (!table)
        return {};
    std::vector<PeSection> sections;
    for (std::uint64_t i = 0; i < sectionCount; ++i) {
        const std::uint8_t* header = table->data() + i * kSectionHeaderSize;
        // VirtualAddress, SizeOfRawData and PointerToRawData sit at 12, 16 and 20 of each section
        // header.
        sections.push_back(
            {kLittle.word(header + 12, 4), kLittle.word(header + 16, 4), kLittle.word(header + 20, 4)});
    }
    return PeResources(image, std::move(sections), resourceRva).versionBlock();
}

} // namespace

bool MemoryProgramImage::readAt(std::uint64_t offset, void* out, std::size_t length) const {
    // Testing the offset first keeps size_ - offset from wrapping; a zero length at offset size_
    // succeeds.
    if (offset > size_ || length > size_ - offset)
        return false;
    // For a zero length, memcpy is skipped, so neither `out` nor data_ is touched.
    if (length > 0)
        std::memcpy(out, data_ + offset, length);
    return true;
}

// An image shorter than 64 bytes has no block, and only the first bytes decide the format.
std::vector<std::uint8_t> findVersionBlock(const ProgramImage& image) {
    std::array<std::uint8_t, 64> header{};
    if (!image.readAt(0, header.data(), header.size()))
        return {};
    if (header[0] == 0x7f && header[1] == 'E' && header[2] == 'L' && header[3] == 'F')
        return findElfBlock(image, header);
    if (header[0] == 'M' && header[1] == 'Z')
        return findPeBlock(image, header);
    return {};
}

} // namespace port
