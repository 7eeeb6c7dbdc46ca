#pragma once

#include "hivemesh/transport/net/nw_cdn_part_file.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace test_support {

// aria2's control file as the download engine leaves it beside a part file (format version 1: big-endian
// fields, no info hash, the pieces' bitfield, then the pieces in flight: here at most one, the first
// unfinished piece, with its blocks of 16 KiB), with the faults a test may want in it.
struct EngineControlFile {
    std::uint32_t pieceLength = 1024;
    std::uint64_t totalLength = 4096;
    std::vector<bool> finished = {true, true, false, true};
    // The blocks of the first unfinished piece, which is in flight unless this is empty.
    std::vector<bool> inFlightBlocks = {false};
    std::uint16_t version = 1;
    std::uint32_t infoHashLength = 0;
    int bitfieldLengthDelta = 0;
    int blocksLengthDelta = 0;

    std::string Bytes() const {
        std::string out;
        const auto put = [&out](std::uint64_t value, int bytes) {
            for (int i = bytes - 1; i >= 0; --i) {
                out.push_back(static_cast<char>(value >> (8 * i)));
            }
        };
        put(version, 2);
        put(0, 4);
        put(infoHashLength, 4);
        out.append(infoHashLength, 'h');
        put(pieceLength, 4);
        put(totalLength, 8);
        put(0, 8);
        const std::string bitfield = Bitfield(finished);
        put(static_cast<std::uint32_t>(static_cast<int>(bitfield.size()) + bitfieldLengthDelta), 4);
        out += bitfield;
        put(inFlightBlocks.empty() ? 0 : 1, 4);
        if (!inFlightBlocks.empty()) {
            std::size_t unfinished = 0;
            while (unfinished < finished.size() && finished[unfinished]) {
                ++unfinished;
            }
            const std::string blocks = Bitfield(inFlightBlocks);
            put(unfinished, 4);                                                                   // index
            put(std::min<std::uint64_t>(pieceLength, totalLength - unfinished * pieceLength), 4); // length
            put(static_cast<std::uint32_t>(static_cast<int>(blocks.size()) + blocksLengthDelta), 4);
            out += blocks;
        }
        return out;
    }

    static std::string Bitfield(const std::vector<bool>& bits) {
        std::string bitfield((bits.size() + 7) / 8, '\0');
        for (std::size_t i = 0; i < bits.size(); ++i) {
            if (bits[i]) {
                bitfield[i / 8] = static_cast<char>(bitfield[i / 8] | (0x80 >> (i % 8)));
            }
        }
        return bitfield;
    }
};

// The part folder of the download folder `folder` (ending with '/'), with the '/' that ends it.
inline std::string EnginePartFolder(const std::string& folder) {
    return folder + kEnginePartFolderPrefix + std::to_string(geteuid()) + "/";
}

// The engine's part file of `name` in `folder` (ending with '/') as both roads read it; nothing while there
// is none.
inline std::optional<nwEnginePart> EnginePartOf(const std::string& folder, const std::string& name,
                                                std::int64_t knownSize = -1) {
    const std::optional<nwEnginePartFolder> parts = nwEnginePartFolder::Open(folder, false);
    if (!parts) {
        return std::nullopt;
    }
    nwEnginePart part = nwEnginePart::Read(*parts, name, knownSize);
    return part.exists ? std::optional<nwEnginePart>(std::move(part)) : std::nullopt;
}

// What the engine leaves of the file `name` in `folder`: its part file, and beside it aria2's control file,
// the count of the file's own bytes the part file starts with, and the engine's own control file, when
// given. The part folder is made as the engine makes it.
struct EnginePartOnDisk {
    std::string part;
    std::optional<std::string> control = std::nullopt;
    std::optional<std::uint64_t> kept = std::nullopt;
    std::optional<std::string> vouched = std::nullopt; // the engine's own control file

    void Write(const std::string& folder, const std::string& name) const {
        const std::string parts = EnginePartFolder(folder);
        std::filesystem::create_directories(parts);
        std::filesystem::permissions(parts, std::filesystem::perms::owner_all);
        std::ofstream(parts + nwEnginePartName(name), std::ios::binary) << part;
        if (control) {
            std::ofstream(parts + nwEngineControlName(name), std::ios::binary) << *control;
        }
        if (vouched) {
            std::ofstream(parts + nwEngineVouchedName(name), std::ios::binary) << *vouched;
        }
        if (kept) {
            std::string bytes;
            for (int i = 7; i >= 0; --i) {
                bytes.push_back(static_cast<char>(*kept >> (8 * i)));
            }
            std::ofstream(parts + nwEngineKeptName(name), std::ios::binary) << bytes;
        }
    }
};

} // namespace test_support
