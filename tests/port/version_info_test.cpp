/*
 * Tests the version-resource reader against blocks made by the stamping tool's own writer.
 * verQueryValue answers a path inside a block. findVersionBlock finds the block inside an
 * in-memory ELF or PE image, and getFileVersionInfoSize and getFileVersionInfo read it from a
 * program on disk. Most tests take a good block or image and then shorten it or overwrite single
 * fields. They expect a refusal, or an answer that stays within the buffer. The last test sets the
 * locale variables and checks the language that userDefaultLangId derives from them.
 */
#include "port/version_image.h"
#include "port/version_info.h"
#include "tests/support/signed_pe_fixture.h"
#include "tests/support/temp_home.h"
#include "tests/support/version_fixture.h"
#include "tools/version_stamp/version_block_writer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// A full version block for a four-part version string, so tests compare against the exact bytes a
// stamped program carries.
std::vector<std::uint8_t> Block(const std::string& version = "1.2.3.4") {
    return version_stamp::writeVersionBlock(version_stamp::programVersionSpec(version));
}

bool Query(const std::vector<std::uint8_t>& block, const std::string& path, port::VersionValue& value) {
    return port::verQueryValue(block.data(), block.size(), path, value);
}

std::vector<std::uint8_t> FindIn(const std::vector<unsigned char>& image) {
    return port::findVersionBlock(port::MemoryProgramImage(image.data(), image.size()));
}

// Stores value as width little-endian bytes from index at on; the vector must already hold
// at+width bytes, as operator[] checks nothing. Example: value 0x1234, width 2 puts 0x34 at at and
// 0x12 at at+1.
void PutLe(std::vector<unsigned char>& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        bytes[at + i] = static_cast<unsigned char>(value >> (8 * i));
}

// Path parts match without regard to case, but the language and code page key must name a table
// that exists, and the string must be present in it.
TEST(VersionInfo, QueriesPathsWithoutRegardToCase) {
    const std::vector<std::uint8_t> block = Block();
    port::VersionValue value;
    ASSERT_TRUE(Query(block, "\\", value));
    // The root path answers the binary fixed-info structure rather than text, so isText is false
    // and only the bytes are filled.
    ASSERT_EQ(value.bytes.size(), 52u); // VS_FIXEDFILEINFO
    EXPECT_FALSE(value.isText);
    EXPECT_EQ(std::memcmp(value.bytes.data(), "\xBD\x04\xEF\xFE", 4), 0);
    ASSERT_TRUE(Query(block, "\\VarFileInfo\\Translation", value));
    EXPECT_EQ(value.bytes, (std::vector<std::uint8_t>{0x09, 0x04, 0xB0, 0x04}));
    ASSERT_TRUE(Query(block, "\\stringfileinfo\\040904b0\\FILEVERSION", value));
    EXPECT_TRUE(value.isText);
    EXPECT_EQ(value.text, "1.2.3.4");
    EXPECT_FALSE(Query(block, "\\StringFileInfo\\041204B0\\FileVersion", value));
    EXPECT_FALSE(Query(block, "\\StringFileInfo\\040904B0\\Comments", value));
    // A null block of size zero is refused instead of being read.
    EXPECT_FALSE(port::verQueryValue(nullptr, 0, "\\", value));
}

// Every length in a block is checked: cut short or with any length word changed, a block is answered
// without reading outside it (the sanitizer build turns such a read into a failure).
TEST(VersionInfo, TruncatedOrCorruptLengthsAreRefusedWithoutCrashing) {
    const std::vector<std::uint8_t> block = Block();
    const char* paths[] = {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904B0\\FileVersion"};
    port::VersionValue value;
    // Every proper prefix, from zero bytes up to one byte short of the whole, is expected to be
    // refused for all three paths.
    for (std::size_t size = 0; size < block.size(); ++size) {
        const std::vector<std::uint8_t> cut(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(size));
        for (const char* path : paths)
            EXPECT_FALSE(port::verQueryValue(cut.data(), cut.size(), path, value)) << size;
    }
    // Length words chosen for their edges: zero, small values, the largest positive 16-bit value
    // and all ones.
    const std::uint16_t corruptions[] = {0, 1, 5, 6, 7, 0x7FFF, 0xFFFF};
    // Each aligned 16-bit word is overwritten in turn, little-endian, so every length field is hit
    // along with every other word. An answer is allowed, but it must then fit inside the block.
    for (std::size_t at = 0; at + 1 < block.size(); at += 2) {
        for (const std::uint16_t word : corruptions) {
            std::vector<std::uint8_t> bad = block;
            bad[at] = static_cast<std::uint8_t>(word);
            bad[at + 1] = static_cast<std::uint8_t>(word >> 8);
            for (const char* path : paths) {
                if (port::verQueryValue(bad.data(), bad.size(), path, value)) {
                    EXPECT_LE(value.bytes.size(), bad.size());
                    EXPECT_LE(value.text.size(), bad.size());
                }
            }
        }
    }
}

TEST(VersionInfo, ReadsTheBlockOfAStampedProgram) {
    const std::vector<std::uint8_t> block = Block("9.8.7.6");
    const fs::path program = test_support::currentHome().root() / "stamped";
    test_support::StampProgram(VERSION_TARGET_PATH, program, block);
    // The size equals the block's length exactly, so a caller can allocate from it before reading.
    ASSERT_EQ(port::getFileVersionInfoSize(program.string()), block.size());
    // One guard byte of 0xAA past the requested size shows any write beyond the length passed in.
    std::vector<std::uint8_t> read(block.size() + 1, 0xAA);
    ASSERT_TRUE(
        port::getFileVersionInfo(program.string(), read.data(), static_cast<std::uint32_t>(block.size())));
    EXPECT_TRUE(std::equal(block.begin(), block.end(), read.begin()));
    EXPECT_EQ(read.back(), 0xAA); // nothing past the size asked for

    // A buffer shorter than the block is not refused; it receives the block's first 10 bytes.
    std::vector<std::uint8_t> shortBuffer(10);
    ASSERT_TRUE(port::getFileVersionInfo(program.string(), shortBuffer.data(), 10));
    EXPECT_TRUE(std::equal(shortBuffer.begin(), shortBuffer.end(), block.begin()));

    // Three paths without a block: the unstamped target program, a path that does not exist, and a
    // folder. Each gives size 0 and a failed read.
    for (const fs::path& none :
         {fs::path(VERSION_TARGET_PATH), test_support::currentHome().root() / "missing",
          test_support::currentHome().root()}) {
        EXPECT_EQ(port::getFileVersionInfoSize(none.string()), 0u) << none;
        EXPECT_FALSE(port::getFileVersionInfo(none.string(), read.data(), 4)) << none;
    }
}

TEST(VersionInfo, ElfSectionsThatLieAboutTheirPlaceAreNotRead) {
    const std::vector<std::uint8_t> block = Block();
    const fs::path program = test_support::currentHome().root() / "stamped";
    test_support::StampProgram(VERSION_TARGET_PATH, program, block);
    const std::vector<unsigned char> image = test_support::ReadBytes(program);
    // The untouched image must yield the block; every failure below then comes from the single
    // field a case changes.
    ASSERT_EQ(FindIn(image), block);

    // The section header of the block: the one whose offset field holds the block's place in the file.
    const auto blockAt = static_cast<std::uint64_t>(
        std::search(image.begin(), image.end(), block.begin(), block.end()) - image.begin());
    std::uint64_t sectionsAt = 0;
    // The 8 bytes at 0x28 are taken as the place of the section table, the same field the "section
    // table past the end" case overwrites. The loop then steps through 64-byte headers, comparing
    // the 8 bytes at +24 of each with blockAt.
    std::memcpy(&sectionsAt, &image[0x28], 8);
    std::size_t header = 0;
    for (std::size_t at = sectionsAt; at + 64 <= image.size(); at += 64) {
        std::uint64_t offset = 0;
        std::memcpy(&offset, &image[at + 24], 8);
        if (offset == blockAt)
            header = at;
    }
    // Zero doubles as "not found", since no section header sits at file offset 0.
    ASSERT_NE(header, 0u);

    struct Case {
        const char* what;
        std::size_t field;
        std::uint64_t value;
        std::size_t width;
    };
    // The first six cases patch the block's section header, and the last three patch the file
    // header. As an example, an offset of 2^64-1-4 makes offset plus size wrap past 2^64, and the
    // reader is expected to catch that instead of accepting the small sum.
    const Case cases[] = {
        {"offset past the end", header + 24, image.size() + 1, 8},
        {"offset wraps around", header + 24, ~std::uint64_t{0} - 4, 8},
        {"size past the end", header + 32, image.size(), 8},
        {"size shorter than the block", header + 32, 8, 8},
        {"size too short for a node", header + 32, 4, 8},
        {"no bytes in the file", header + 4, 8, 4}, // SHT_NOBITS
        {"section table past the end", 0x28, image.size(), 8},
        {"name table index out of range", 0x3E, 0xFFFF, 2},
        {"section headers too small", 0x3A, 16, 2},
    };
    // Each case starts again from the good image, so only one field is wrong at a time.
    for (const Case& c : cases) {
        std::vector<unsigned char> bad = image;
        PutLe(bad, c.field, c.value, c.width);
        EXPECT_TRUE(FindIn(bad).empty()) << c.what;
    }
    // Prefixes in steps of 97 bytes, from the empty image on; the test expects none of them to
    // yield a block.
    for (std::size_t size = 0; size < image.size(); size += 97)
        EXPECT_TRUE(FindIn({image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size)}).empty())
            << size;
}

TEST(VersionInfo, PortableExecutableResources) {
    const std::vector<std::uint8_t> block = Block("4.0.1.2");
    const std::vector<unsigned char> image = test_support::PeWithVersionResource(block);
    // The fixture's PE image must give back the block before any field is damaged.
    ASSERT_EQ(FindIn(image), block);

    // Fixed places in the fixture's image: the case "resource table outside every section" patches
    // kResourceEntry, and the other fields are counted from kResources.
    constexpr std::size_t kResourceEntry = 0x58 + 96 + 16;
    constexpr std::size_t kResources = 0x400;
    struct Case {
        const char* what;
        std::vector<std::pair<std::size_t, std::uint32_t>> writes; // {offset, 32-bit value}
    };
    // Values are written as 32-bit little-endian. Setting the high bit in the type entry marks its
    // target as a subdirectory, as the PE resource format does, and 0xFFF0 then points outside the
    // section. The value 24 without that bit makes the name entry a data entry.
    const Case cases[] = {
        {"resource table outside every section", {{kResourceEntry, 0x9000}}},
        {"data entry beyond its section", {{kResources + 72, 0x2000 + 0x10000}}},
        {"data size beyond the file", {{kResources + 76, 0x100000}}},
        {"type directory points outside", {{kResources + 20, 0x80000000u | 0xFFF0}}},
        {"no version type", {{kResources + 16, 3}}},
        {"entries run past the section", {{kResources + 16, 3}, {kResources + 12, 0xFFFFFFFFu}}},
        {"name entry is data, not a directory", {{kResources + 20, 24}}},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bad = image;
        for (const auto& [field, value] : c.writes)
            PutLe(bad, field, value, 4);
        EXPECT_TRUE(FindIn(bad).empty()) << c.what;
    }
    // Cut short: found only while the whole block is still there.
    const std::size_t blockEnd = kResources + 88 + block.size();
    // Sizes step by 61. blockEnd is where the block's last byte ends, so the test expects a
    // shorter prefix to find nothing and a longer one to still find the block.
    for (std::size_t size = 0; size < image.size(); size += 61)
        EXPECT_EQ(FindIn({image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size)}).empty(),
                  size < blockEnd)
            << size;
}

// The language comes from the first non-empty one of LC_ALL, LC_MESSAGES and LANG. A "ko" prefix
// gives Korean, and anything else, including nothing set at all, gives US English. For example,
// LC_MESSAGES=C wins over a Korean LANG.
TEST(VersionInfo, UserLanguageFromTheLocaleForMessages) {
    struct Case {
        const char* all;
        const char* messages;
        const char* lang;
        std::uint16_t language;
    };
    const Case cases[] = {
        {nullptr, nullptr, "ko_KR.UTF-8", port::kLangKorean},
        {nullptr, nullptr, "ko", port::kLangKorean},
        {nullptr, nullptr, "en_US.UTF-8", port::kLangEnglishUs},
        {nullptr, nullptr, nullptr, port::kLangEnglishUs},
        {nullptr, "ko_KR.UTF-8", "en_US.UTF-8", port::kLangKorean},
        {nullptr, "C", "ko_KR.UTF-8", port::kLangEnglishUs},
        {"ko_KR.UTF-8", "C", "C", port::kLangKorean},
        {"", "", "ko_KR", port::kLangKorean}, // empty variables do not count
    };
    // nullptr removes the variable entirely, while the last case sets empty strings to show that
    // they are skipped like absent ones.
    const auto set = [](const char* name, const char* value) {
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    };
    // Every case sets or clears all three variables, so nothing carries over from the previous
    // case.
    for (const Case& c : cases) {
        set("LC_ALL", c.all);
        set("LC_MESSAGES", c.messages);
        set("LANG", c.lang);
        EXPECT_EQ(port::userDefaultLangId(), c.language)
            << (c.all ? c.all : "-") << " " << (c.messages ? c.messages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

} // namespace
