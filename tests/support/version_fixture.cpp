/*
 * Builds version-carrying program files for the update tests. StampProgram adds a block as a named
 * section with objcopy. PeWithVersionResource appends a resource section to the TinyPeImage bytes
 * and patches the PE headers at fixed offsets so that a reader finds the block as the version
 * resource.
 */
#include "tests/support/version_fixture.h"

#include "tests/support/signed_pe_fixture.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace test_support {
namespace {

namespace fs = std::filesystem;

// Writes the low 16 bits little-endian, and Put32 does two such writes with the low half first.
// The caller keeps every written byte inside image.
void Put16(std::vector<unsigned char>& image, std::size_t at, std::uint32_t value) {
    image[at] = static_cast<unsigned char>(value);
    image[at + 1] = static_cast<unsigned char>(value >> 8);
}

void Put32(std::vector<unsigned char>& image, std::size_t at, std::uint32_t value) {
    Put16(image, at, value & 0xFFFF);
    Put16(image, at + 2, value >> 16);
}

// Where TinyPeImage keeps its headers.
constexpr std::size_t kPeOffset = 0x40;
// The optional header follows the 4-byte PE signature and the 20-byte file header. The resource
// directory is data directory 2, after 96 bytes of PE32 fields. The second section header follows
// the 0xE0-byte optional header and the first 40-byte section header.
constexpr std::size_t kOptional = kPeOffset + 24;
constexpr std::size_t kResourceDirectoryEntry = kOptional + 96 + 8 * 2;
constexpr std::size_t kSecondSectionHeader = kOptional + 0xe0 + 40;

constexpr std::uint32_t kResourceRva = 0x2000;
constexpr std::uint32_t kSubdirectory = 0x80000000u;

} // namespace

void StampProgram(const fs::path& program, const fs::path& target, const std::vector<std::uint8_t>& block) {
    fs::create_directories(target.parent_path());
    const fs::path blockFile = target.string() + ".block";
    WriteBytes(blockFile, std::vector<unsigned char>(block.begin(), block.end()));
    // A fixed command over paths of the test's own folders.
    const std::string command = "objcopy --add-section '.hm_version=" + blockFile.string() + "' '" +
                                program.string() + "' '" + target.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    fs::remove(blockFile);
}

std::vector<unsigned char> PeWithVersionResource(const std::vector<std::uint8_t>& block) {
    std::vector<unsigned char> image = TinyPeImage();
    const std::size_t sectionAt = image.size();

    // The resource tree: type 16 -> name 1 -> language 0x409 -> the data entry, then the block.
    constexpr std::size_t kTreeBytes = 88;
    std::vector<unsigned char> resources(kTreeBytes + block.size(), 0);
    const auto directory = [&resources](std::size_t at, std::uint32_t id, std::uint32_t target) {
        Put16(resources, at + 14, 1); // one entry with an id
        Put32(resources, at + 16, id);
        Put32(resources, at + 20, target);
    };
    // Each directory is 16 bytes plus its single 8-byte entry, so the three sit at 0, 24 and 48.
    // The high bit marks a subdirectory. The language entry points at the 16-byte data entry at
    // 72, which ends at 88.
    directory(0, 16, kSubdirectory | 24);
    directory(24, 1, kSubdirectory | 48);
    directory(48, 0x409, 72);
    Put32(resources, 72, kResourceRva + kTreeBytes);
    Put32(resources, 76, static_cast<std::uint32_t>(block.size()));
    std::copy(block.begin(), block.end(), resources.begin() + kTreeBytes);
    // Pads the section to a multiple of 0x200: a 500-byte block gives 88 + 500 = 588 bytes, which
    // become 1024. SizeOfImage below then rounds 1024 up to one 0x1000 page, giving 0x3000.
    resources.resize((resources.size() + 0x1FF) & ~std::size_t{0x1FF}, 0);
    image.insert(image.end(), resources.begin(), resources.end());

    Put16(image, kPeOffset + 6, 2); // two sections
    const char name[] = ".rsrc";
    std::copy(name, name + 5, image.begin() + kSecondSectionHeader);
    Put32(image, kSecondSectionHeader + 8, static_cast<std::uint32_t>(resources.size()));
    Put32(image, kSecondSectionHeader + 12, kResourceRva);
    Put32(image, kSecondSectionHeader + 16, static_cast<std::uint32_t>(resources.size()));
    Put32(image, kSecondSectionHeader + 20, static_cast<std::uint32_t>(sectionAt));
    Put32(image, kSecondSectionHeader + 36, 0x40000040); // initialised data, read
    Put32(image, kOptional + 56,
          kResourceRva + 0x1000 * static_cast<std::uint32_t>((resources.size() + 0xFFF) / 0x1000));
    Put32(image, kResourceDirectoryEntry, kResourceRva);
    Put32(image, kResourceDirectoryEntry + 4, static_cast<std::uint32_t>(resources.size()));
    return image;
}

} // namespace test_support
