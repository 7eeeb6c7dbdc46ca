#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Writes version blocks in the VS_VERSIONINFO layout that port/version_info.h reads: the root
// "VS_VERSION_INFO" with the fixed file information, a "StringFileInfo" of string tables and a
// "VarFileInfo" with the translation table. Strings are written as UTF-16 with their NUL; every node is
// padded to 4 bytes.

namespace version_stamp {

struct VersionString {
    std::string name;  // such as "FileVersion"
    std::string value; // UTF-8
};

// One string table, named by language and code page in hexadecimal ("040904B0").
struct StringTable {
    std::string key;
    std::vector<VersionString> strings;
};

struct Translation {
    std::uint16_t language = 0;
    std::uint16_t codePage = 0;
};

struct VersionBlockSpec {
    std::array<std::uint16_t, 4> fileVersion{}; // major, minor, build, revision of the fixed information
    std::vector<StringTable> tables;            // none: no "StringFileInfo"
    std::vector<Translation> translations;      // none: no "VarFileInfo"
};

// The block of a program of version `version` ("3.2.0.15"): the fixed information from its numbers, the
// table "040904B0" with "FileVersion" and "ProductVersion" = `version`, and the translation 0x0409 /
// 1200 (0x04B0).
VersionBlockSpec programVersionSpec(const std::string& version);

// The bytes of the block. Fails (empty) when a node would outgrow the 16-bit length of the format.
std::vector<std::uint8_t> writeVersionBlock(const VersionBlockSpec& spec);

} // namespace version_stamp
