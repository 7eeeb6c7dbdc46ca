#pragma once

// What the seed makers of the framed-protocol fuzz targets share: little-endian fields, whole frames as
// the writer pads them, and writing one seed file.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace frame_seeds {

inline std::string LittleEndian(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) {
        out += static_cast<char>(value >> (8 * i));
    }
    return out;
}

// A frame header with the given length field.
inline std::string Header(std::uint16_t group, std::uint16_t msgId, std::uint32_t length) {
    return LittleEndian(group, 2) + LittleEndian(msgId, 2) + std::string(6, '\0') + LittleEndian(length, 4);
}

// A whole frame: the body padded with zero bytes to a multiple of 8 with the header.
inline std::string Frame(std::uint16_t group, std::uint16_t msgId, std::string body) {
    body.append((8 - (14 + body.size()) % 8) % 8, '\0');
    return Header(group, msgId, static_cast<std::uint32_t>(body.size())) + body;
}

// Writes one seed; the first byte of every seed picks the size of the reads the stream is cut into.
inline bool Write(const std::filesystem::path& folder, const std::string& name, char readSize,
                  const std::string& stream) {
    std::ofstream file(folder / name, std::ios::binary);
    file << readSize << stream;
    return static_cast<bool>(file);
}

} // namespace frame_seeds
