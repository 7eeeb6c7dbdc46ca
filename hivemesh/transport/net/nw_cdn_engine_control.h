#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// aria2's control file of a download: which pieces of the file are finished, and, for each piece in flight,
// which of its blocks are. The download engine and the library's plain-HTTP road read it to learn how many
// bytes from the start of a part file hold served bytes (nw_cdn_part_file.h); the engine also writes it.
//
// Layout (format version 1, big-endian, no info hash): version (2), extension (4), info hash length (4,
// here 0), piece length (4), total length (8), upload length (8), bitfield length (4), the bitfield (a bit
// per piece, the highest bit of its first byte for piece 0), the number of pieces in flight (4), and for
// each: its index (4), its length (4), its block bitfield's length (4) and that bitfield (a bit per block
// of 16 KiB, the piece's last block shorter).
//
// The bytes come from a file on disk and are read as untrusted input: a file that does not hold exactly
// this layout, with every count and length consistent with the others, is not a control file.

// The block size of aria2's pieces in flight.
inline constexpr std::uint32_t kEngineControlBlockLength = 16 * 1024;
// The piece length of the engine's downloads (it sets aria2's option to it): a control file aria2 resumes
// from must have its pieces.
inline constexpr std::uint32_t kEnginePieceLength = 1024 * 1024;

// A run of a file's bytes.
struct nwByteRun {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    std::uint64_t End() const { return offset + length; }
    bool operator==(const nwByteRun&) const = default;
};

struct nwEngineControl {
    struct InFlightPiece {
        std::uint32_t index = 0;
        std::uint32_t length = 0; // the piece's own length: the piece length, or less for the last piece
        std::string blocks;       // a bit per block, as the bitfield
    };

    std::uint32_t pieceLength = 0;
    std::uint64_t totalLength = 0;
    std::string bitfield; // a bit per piece
    std::vector<InFlightPiece> inFlight;

    std::uint64_t PieceCount() const;
    // The bytes from byte 0 on that the file holds: the finished pieces from the start, then the finished
    // blocks from the start of the next piece when it is in flight.
    std::uint64_t VouchedBytes() const;
    // The end of the last byte that any finished piece or block names: a part file shorter than this was
    // never written where the control file says.
    std::uint64_t LastVouchedEnd() const;
    // The bytes that the finished pieces and blocks name, wherever they lie in the file.
    std::uint64_t HeldBytes() const;
    // The runs of the file that no finished piece or block names, in order, each as long as it goes; the
    // whole file for a control that does not hold together.
    std::vector<nwByteRun> Missing() const;
    // Counts the file's first `bytes` bytes as held, as aria2 would have: whole pieces, then the whole blocks
    // of the piece after them. Nothing changes in a control that does not hold together (a bitfield of
    // another length than its pieces, no piece length).
    void Hold(std::uint64_t bytes);
    // The same for the bytes of `run`: the pieces it covers whole, and the whole blocks it covers of the
    // others (a piece whose blocks are all held then counts as finished).
    void HoldRun(const nwByteRun& run);
    // Counts as finished what `other` counts, too: both tell of the same file. Nothing changes unless both
    // hold together with the same total and piece length.
    void Merge(const nwEngineControl& other);

    // A control of a file of `total` bytes (above 0) in pieces of `pieceLength`, with nothing finished.
    static nwEngineControl Empty(std::uint64_t total, std::uint32_t pieceLength = kEnginePieceLength);
};

// Parses a control file; nothing when the bytes are not exactly one.
std::optional<nwEngineControl> nwParseEngineControl(const std::uint8_t* data, std::size_t size);

// The bytes of a control file; empty when `control` does not hold together (a bitfield that does not fit
// its pieces, a piece in flight that is not one of them).
std::string nwEncodeEngineControl(const nwEngineControl& control);
