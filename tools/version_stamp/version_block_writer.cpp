/*
 * Serialises a program's version resource as a byte block. programVersionSpec turns a dotted
 * version into four numbers, one string table and one translation. writeVersionBlock builds the
 * nodes bottom-up, each child's bytes before its parent's, so appendNode can wrap them whole.
 * Every node is little-endian and 4-byte aligned, and its total length is patched into its first
 * two bytes at the end. A node longer than 0xFFFF bytes makes the whole result empty, which the
 * caller treats as failure.
 */
#include "tools/version_stamp/version_block_writer.h"

#include <cstdlib>
#include <sstream>

namespace version_stamp {
namespace {

constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr std::uint32_t kFixedInfoVersion = 0x00010000;
constexpr std::uint32_t kOsNtWindows32 = 0x00040004;
constexpr std::uint32_t kFileTypeApplication = 1;
// Node lengths are stored in 16 bits.
constexpr std::size_t kMaxNodeLength = 0xFFFF;

void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    // Low half first, little-endian like put16.
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

void padTo4(std::vector<std::uint8_t>& out) {
    // Aligns relative to the start of the buffer being built. Child buffers are inserted into
    // their parent after padTo4, so their offset 0 lands on a 4-byte boundary and their inner
    // alignment holds.
    while (out.size() % 4 != 0)
        out.push_back(0);
}

// UTF-8 as UTF-16LE code units, with a NUL at the end.
std::vector<std::uint16_t> utf16(const std::string& text) {
    std::vector<std::uint16_t> units;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length, and 0x7F >> length keeps its payload bits. For
        // "é" (C3 A9) that is 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t codePoint = length == 1 ? lead : lead & (0x7F >> length);
        // A sequence cut short by the end of the text uses only the bytes present.
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            codePoint = (codePoint << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        // Code points above 0xFFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving 0xD83D and 0xDE00.
        if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            units.push_back(static_cast<std::uint16_t>(0xD800 + (codePoint >> 10)));
            units.push_back(static_cast<std::uint16_t>(0xDC00 + (codePoint & 0x3FF)));
        } else {
            units.push_back(static_cast<std::uint16_t>(codePoint));
        }
        i += length;
    }
    units.push_back(0);
    return units;
}

// One node: header, key, value and the children already written; false when it grows too long.
bool appendNode(std::vector<std::uint8_t>& out, const std::string& key, bool isText,
                const std::vector<std::uint8_t>& value, std::uint32_t valueLength,
                const std::vector<std::uint8_t>& children) {
    padTo4(out);
    const std::size_t start = out.size();
    // The length is known only after the value and children are written, so this zero placeholder
    // is overwritten at `start` afterwards.
    put16(out, 0); // length, filled in below
    // Text nodes pass a count of UTF-16 units including the NUL; binary nodes pass a count of
    // bytes.
    put16(out, valueLength);
    put16(out, isText ? 1 : 0);
    for (const std::uint16_t unit : utf16(key))
        put16(out, unit);
    padTo4(out);
    out.insert(out.end(), value.begin(), value.end());
    if (!children.empty()) {
        padTo4(out);
        out.insert(out.end(), children.begin(), children.end());
    }
    // Covers the node from its header to the end of its children, inner padding included, but not
    // the padding added before it.
    const std::size_t length = out.size() - start;
    if (length > kMaxNodeLength)
        return false;
    out[start] = static_cast<std::uint8_t>(length);
    out[start + 1] = static_cast<std::uint8_t>(length >> 8);
    return true;
}

bool appendString(std::vector<std::uint8_t>& out, const VersionString& string) {
    std::vector<std::uint8_t> value;
    const std::vector<std::uint16_t> units = utf16(string.value);
    for (const std::uint16_t unit : units)
        put16(value, unit);
    // No children, so no padding follows the value inside this node.
    return appendNode(out, string.name, true, value, static_cast<std::uint32_t>(units.size()), {});
}

std::vector<std::uint8_t> fixedInfo(const std::array<std::uint16_t, 4>& version) {
    std::vector<std::uint8_t> info;
    put32(info, kFixedInfoSignature);
    put32(info, kFixedInfoVersion);
    for (int copy = 0; copy < 2; ++copy) { // file version, then product version
        put32(info, (static_cast<std::uint32_t>(version[0]) << 16) | version[1]);
        put32(info, (static_cast<std::uint32_t>(version[2]) << 16) | version[3]);
    }
    put32(info, 0x3F); // flags mask
    put32(info, 0);    // flags
    put32(info, kOsNtWindows32);
    put32(info, kFileTypeApplication);
    put32(info, 0); // subtype
    put32(info, 0); // date, high
    put32(info, 0); // date, low
    return info;
}

} // namespace

VersionBlockSpec programVersionSpec(const std::string& version) {
    VersionBlockSpec spec;
    std::istringstream parts(version);
    std::string part;
    // Reads at most four dot-separated parts; missing parts keep their values from
    // VersionBlockSpec, and text strtoul cannot parse becomes 0, so "3.2" sets only the first two
    // numbers.
    for (std::size_t i = 0; i < spec.fileVersion.size() && std::getline(parts, part, '.'); ++i)
        spec.fileVersion[i] = static_cast<std::uint16_t>(std::strtoul(part.c_str(), nullptr, 10));
    // The strings carry the version text exactly as given, not the parsed numbers.
    spec.tables.push_back({"040904B0", {{"FileVersion", version}, {"ProductVersion", version}}});
    spec.translations.push_back({0x0409, 0x04B0});
    return spec;
}

std::vector<std::uint8_t> writeVersionBlock(const VersionBlockSpec& spec) {
    std::vector<std::uint8_t> children;
    // Each level is wrapped only after all of its children are built: strings into their table,
    // then tables into StringFileInfo.
    if (!spec.tables.empty()) {
        std::vector<std::uint8_t> tables;
        for (const StringTable& table : spec.tables) {
            std::vector<std::uint8_t> strings;
            for (const VersionString& string : table.strings) {
                if (!appendString(strings, string))
                    return {};
            }
            if (!appendNode(tables, table.key, true, {}, 0, strings))
                return {};
        }
        if (!appendNode(children, "StringFileInfo", true, {}, 0, tables))
            return {};
    }
    if (!spec.translations.empty()) {
        std::vector<std::uint8_t> value;
        for (const Translation& translation : spec.translations) {
            put16(value, translation.language);
            put16(value, translation.codePage);
        }
        std::vector<std::uint8_t> var;
        // A binary node whose value is the language and code-page pairs, 4 bytes each, wrapped in
        // turn by VarFileInfo.
        if (!appendNode(var, "Translation", false, value, static_cast<std::uint32_t>(value.size()), {}) ||
            !appendNode(children, "VarFileInfo", true, {}, 0, var))
            return {};
    }
    std::vector<std::uint8_t> block;
    const std::vector<std::uint8_t> info = fixedInfo(spec.fileVersion);
    // The root is a binary node whose value is the fixed info and whose children are
    // StringFileInfo and VarFileInfo, in that order.
    if (!appendNode(block, "VS_VERSION_INFO", false, info, static_cast<std::uint32_t>(info.size()), children))
        return {};
    return block;
}

} // namespace version_stamp
