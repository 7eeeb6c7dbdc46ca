#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// aria2's control file as the download engine leaves it beside a part file (format version 1: big-endian
// fields, no info hash, the pieces' bitfield, then the in-flight pieces, each at the first unfinished piece),
// with the faults a test may want in it.
struct EngineControlFile {
    std::uint32_t pieceLength = 1024;
    std::uint64_t totalLength = 4096;
    std::vector<bool> finished = {true, true, false, true};
    int inFlightPieces = 1;
    std::uint16_t version = 1;
    std::uint32_t infoHashLength = 0;
    int bitfieldLengthDelta = 0;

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
        std::string bitfield((finished.size() + 7) / 8, '\0');
        for (std::size_t i = 0; i < finished.size(); ++i) {
            if (finished[i]) {
                bitfield[i / 8] = static_cast<char>(bitfield[i / 8] | (0x80 >> (i % 8)));
            }
        }
        put(static_cast<std::uint32_t>(static_cast<int>(bitfield.size()) + bitfieldLengthDelta), 4);
        out += bitfield;
        put(static_cast<std::uint32_t>(inFlightPieces), 4);
        std::size_t unfinished = 0;
        while (unfinished < finished.size() && finished[unfinished]) {
            ++unfinished;
        }
        for (int i = 0; i < inFlightPieces; ++i) {
            put(unfinished < finished.size() ? unfinished : 0, 4); // index
            put(pieceLength, 4);                                   // length
            put(8, 4);                                             // its blocks' bitfield: 8 bytes
            out.append(8, '\x0f');
        }
        return out;
    }
};

} // namespace test_support
