#pragma once

#include "hivemesh/transport/net/nw_cdn_part_file.h"
#include "tests/support/byte_runs.h"
#include "tests/support/file_bytes.h"

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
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

// What the engine leaves of the file `name` in `folder`: its part file, its record, written as the engine
// writes it (bound to that part file, unless `recordOfAnotherFile`), and aria2's control file beside it,
// each when given. The part folder is made as the engine makes it.
struct EnginePartOnDisk {
    std::string part;
    // The record's pieces, as a control file's bytes (EngineControlFile): their total is the record's.
    std::optional<std::string> pieces = std::nullopt;
    // The file's own bytes the part file starts with; a record is written when this or `pieces` is given.
    std::optional<std::uint64_t> kept = std::nullopt;
    std::optional<std::string> aria2s = std::nullopt; // aria2's control file
    bool recordOfAnotherFile = false;

    void Write(const std::string& folder, const std::string& name) const {
        const std::string parts = EnginePartFolder(folder);
        std::filesystem::create_directories(parts);
        std::filesystem::permissions(parts, std::filesystem::perms::owner_all);
        std::ofstream(parts + nwEnginePartName(name), std::ios::binary) << part;
        if (aria2s) {
            std::ofstream(parts + nwEngineControlName(name), std::ios::binary) << *aria2s;
        }
        if (pieces || kept) {
            WriteRecord(folder, name);
        }
    }

private:
    void WriteRecord(const std::string& folder, const std::string& name) const {
        nwEnginePartRecord record;
        record.kept = kept.value_or(0);
        if (pieces) {
            record.pieces =
                nwParseEngineControl(reinterpret_cast<const std::uint8_t*>(pieces->data()), pieces->size());
            record.total = record.pieces ? record.pieces->totalLength : 0;
        }
        const std::string partPath = EnginePartFolder(folder) + nwEnginePartName(name);
        const int fd = ::open(partPath.c_str(), O_RDONLY | O_CLOEXEC);
        record.file = nwIdentityOfFile(fd).value();
        ::close(fd);
        if (recordOfAnotherFile) {
            ++record.file.inode;
        }
        const std::optional<nwEnginePartFolder> opened = nwEnginePartFolder::Open(folder, false);
        if (!nwWriteEngineRecord(*opened, name, record)) {
            // Pieces that do not hold together make a record that does not either: its bytes as they are.
            std::ofstream(EnginePartFolder(folder) + nwEngineRecordName(name), std::ios::binary)
                << "HMPR" << pieces.value_or("");
        }
    }
};

// The bytes that the part file of `name` vouches for, read against each size a road may know (none, or
// `served`'s), are `served`'s bytes: those from byte 0 on, and wherever its record names finished pieces and
// blocks.
inline void ExpectThePartFileVouchesOnlyFor(const std::string& folder, const std::string& name,
                                            const std::string& served) {
    for (const std::int64_t knownSize : {std::int64_t{-1}, static_cast<std::int64_t>(served.size())}) {
        const std::optional<nwEnginePart> part = EnginePartOf(folder, name, knownSize);
        if (!part) {
            continue;
        }
        const std::string bytes = ReadFileBytes(EnginePartFolder(folder) + nwEnginePartName(name));
        std::vector<nwByteRun> vouched{{0, part->vouched}};
        if (part->resume) {
            const std::vector<nwByteRun> held = RestOf(part->resume->Missing(), part->resume->totalLength);
            vouched.insert(vouched.end(), held.begin(), held.end());
        }
        for (const nwByteRun& run : UnionOf(vouched)) {
            EXPECT_TRUE(run.End() <= served.size() && run.End() <= bytes.size() &&
                        bytes.compare(run.offset, run.length, served, run.offset, run.length) == 0)
                << "the part file vouches for " << testing::PrintToString(run) << " (read with the size "
                << knownSize << "), not all of them served bytes";
        }
    }
}

} // namespace test_support
