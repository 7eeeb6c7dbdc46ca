#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Version information of program files. A version block has the binary layout of a VS_VERSIONINFO
// resource: a tree of nodes, each {u16 length, u16 value length, u16 type (1 text, 0 binary), UTF-16 key
// with its NUL, padding to 4 bytes, value, padding to 4 bytes, child nodes}. The root "VS_VERSION_INFO"
// holds the fixed file information (VS_FIXEDFILEINFO) and the children "StringFileInfo" (string tables
// named by language and code page, such as "040904B0", holding "FileVersion" and other strings) and
// "VarFileInfo" (its "Translation": pairs of u16 language and u16 code page).
//
// A program of ours carries the block in an ELF section named ".hm_version" (tools/version_stamp writes
// and adds it); a PE file carries it as its RT_VERSION resource. Program files come from the network:
// every offset and length is checked against its file and its parent, and a block whose lengths do not
// hold is not used. The functions keep no state; any thread may call them.

namespace port {

// The name of the ELF section that holds a program's version block.
inline constexpr char kVersionSectionName[] = ".hm_version";

// The size of the version block of the program file at `path`; 0 when the file has none or cannot be read.
std::uint32_t getFileVersionInfoSize(const std::string& path);

// Copies the version block of the program file at `path` into `buffer` (room for `size` bytes; a longer
// block is cut there). False when the file has no block or cannot be read.
bool getFileVersionInfo(const std::string& path, std::uint8_t* buffer, std::uint32_t size);

// A value found in a version block.
struct VersionValue {
    bool isText = false;             // a string value (type 1)
    std::string text;                // a string value in UTF-8, up to its NUL
    std::vector<std::uint8_t> bytes; // a binary value as it stands (the translation table, "\" itself)
};

// Looks up `subBlock` in the `size` bytes of `block`: "\" gives the root's value (the fixed file
// information), "\VarFileInfo\Translation" the translation table, "\StringFileInfo\<table>\<name>" a
// string. Keys compare without regard to the case of ASCII letters. False when a part of the path is
// missing or a node on the way does not fit its lengths.
bool verQueryValue(const std::uint8_t* block, std::size_t size, const std::string& subBlock,
                   VersionValue& out);

// Language identifiers of userDefaultLangId.
inline constexpr std::uint16_t kLangKorean = 0x0412;
inline constexpr std::uint16_t kLangEnglishUs = 0x0409;

// The user's language: kLangKorean when the locale for messages is Korean (its name starts with "ko";
// the first set of LC_ALL, LC_MESSAGES and LANG decides, as for every program), else kLangEnglishUs.
std::uint16_t userDefaultLangId();

} // namespace port
