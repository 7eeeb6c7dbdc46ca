/*
 * Models the engine's control file as a bitfield of complete pieces plus partly downloaded pieces,
 * each with its own block bitmap. From this it derives byte counts and missing byte runs. Parsing,
 * encoding, Missing, HoldRun and Merge first check HoldsTogether, which rejects a zero length, a
 * bitfield of the wrong size, or an in-flight entry that is out of range, duplicated, of the wrong
 * length or with a wrongly sized bitmap. HoldRun and Merge move a piece from in flight to the
 * bitfield once all of its blocks are set.
 */
#include "hivemesh/transport/net/nw_cdn_engine_control.h"

#include "hivemesh/transport/net/nw_big_endian.h"

#include <algorithm>
#include <set>

namespace {

constexpr std::uint16_t kControlVersion = 1;

std::uint64_t BitfieldBytes(std::uint64_t bits) {
    // Rounds up: 10 bits need 2 bytes, 16 need 2, and 0 need 0.
    return bits / 8 + (bits % 8 != 0);
}

bool BitSet(const std::string& bitfield, std::uint64_t index) {
    // Bit 0 is the top bit of byte 0, so index 9 reads byte 1 with mask 0x40. There is no bounds
    // check, so callers keep the index below the field's bit count.
    return (static_cast<unsigned char>(bitfield[index / 8]) & (0x80u >> (index % 8))) != 0;
}

void SetBit(std::string& bitfield, std::uint64_t index) {
    bitfield[index / 8] =
        static_cast<char>(static_cast<unsigned char>(bitfield[index / 8]) | (0x80u >> (index % 8)));
}

// The set bits from the first on, among the first `count`.
std::uint64_t LeadingBits(const std::string& bitfield, std::uint64_t count) {
    // The count stops at the first clear bit, so bits 1101 give 2.
    std::uint64_t leading = 0;
    while (leading < count && BitSet(bitfield, leading)) {
        ++leading;
    }
    return leading;
}

std::uint64_t BlockCount(std::uint32_t pieceLength) {
    return pieceLength / kEngineControlBlockLength + (pieceLength % kEngineControlBlockLength != 0);
}

std::uint64_t PieceStart(const nwEngineControl& control, std::uint64_t index) {
    return index * control.pieceLength;
}

// The length of piece `index`: the piece length, less for a short last piece.
std::uint32_t PieceLengthOf(const nwEngineControl& control, std::uint64_t index) {
    // The last piece gets whatever is left of totalLength: total 10 with piece length 4 gives
    // lengths 4, 4 and 2. The index must be below PieceCount.
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(control.pieceLength, control.totalLength - PieceStart(control, index)));
}

bool HoldsTogether(const nwEngineControl& control) {
    // These checks keep every later BitSet and SetBit index inside the bitfield or a block bitmap.
    if (control.pieceLength == 0 || control.totalLength == 0 ||
        control.bitfield.size() != BitfieldBytes(control.PieceCount()) ||
        control.inFlight.size() > control.PieceCount()) {
        return false;
    }
    std::set<std::uint32_t> indexes;
    for (const nwEngineControl::InFlightPiece& piece : control.inFlight) {
        // The length must equal the piece's real length (short for a short last piece), and the
        // bitmap must be exactly its rounded-up byte count.
        if (piece.index >= control.PieceCount() || !indexes.insert(piece.index).second ||
            piece.length != PieceLengthOf(control, piece.index) ||
            piece.blocks.size() != BitfieldBytes(BlockCount(piece.length))) {
            return false;
        }
    }
    return true;
}

const nwEngineControl::InFlightPiece* FindInFlight(const nwEngineControl& control, std::uint64_t index) {
    const auto found =
        std::find_if(control.inFlight.begin(), control.inFlight.end(),
                     [index](const nwEngineControl::InFlightPiece& piece) { return piece.index == index; });
    return found != control.inFlight.end() ? &*found : nullptr;
}

} // namespace

std::uint64_t nwEngineControl::PieceCount() const {
    // Zero piece length gives zero pieces instead of dividing by zero; total 10 with piece length
    // 4 gives 3.
    return pieceLength == 0 ? 0 : totalLength / pieceLength + (totalLength % pieceLength != 0);
}

std::uint64_t nwEngineControl::VouchedBytes() const {
    // Counts the bytes held without a gap from offset 0: the whole pieces from the start, then the
    // leading set blocks of the next piece if it is in flight.
    const std::uint64_t pieces = LeadingBits(bitfield, PieceCount());
    if (pieces == PieceCount()) {
        return totalLength;
    }
    const InFlightPiece* next = FindInFlight(*this, pieces);
    // Example: pieces 0 and 1 are complete and piece 2 is in flight with blocks 0 and 1 set. The
    // result is 2 × pieceLength plus 2 blocks, capped at piece 2's length.
    const std::uint64_t blocks = next != nullptr ? LeadingBits(next->blocks, BlockCount(next->length)) : 0;
    return PieceStart(*this, pieces) +
           std::min<std::uint64_t>(blocks * kEngineControlBlockLength, PieceLengthOf(*this, pieces));
}

std::uint64_t nwEngineControl::LastVouchedEnd() const {
    std::uint64_t end = 0;
    for (std::uint64_t index = PieceCount(); index > 0; --index) {
        if (BitSet(bitfield, index - 1)) {
            end = PieceStart(*this, index - 1) + PieceLengthOf(*this, index - 1);
            break;
        }
    }
    // An in-flight piece can reach further than the last complete piece; its last set block
    // counts, trimmed to the piece length.
    for (const InFlightPiece& piece : inFlight) {
        for (std::uint64_t block = BlockCount(piece.length); block > 0; --block) {
            if (BitSet(piece.blocks, block - 1)) {
                end = std::max(end,
                               PieceStart(*this, piece.index) +
                                   std::min<std::uint64_t>(block * kEngineControlBlockLength, piece.length));
                break;
            }
        }
    }
    return end;
}

std::uint64_t nwEngineControl::HeldBytes() const {
    std::uint64_t held = 0;
    // If the record does not hold together, Missing reports the whole file, so the held count is
    // 0.
    for (const nwByteRun& missing : Missing()) {
        held += missing.length;
    }
    return totalLength - held;
}

std::vector<nwByteRun> nwEngineControl::Missing() const {
    std::vector<nwByteRun> runs;
    if (!HoldsTogether(*this)) {
        return {{0, totalLength}};
    }
    const auto miss = [&runs](std::uint64_t offset, std::uint64_t length) {
        // Touching runs are joined, so missing whole pieces 3 and 4 come out as one run, in
        // increasing offset.
        if (!runs.empty() && runs.back().End() == offset) {
            runs.back().length += length;
        } else {
            runs.push_back({offset, length});
        }
    };
    for (std::uint64_t index = 0; index < PieceCount(); ++index) {
        if (BitSet(bitfield, index)) {
            continue;
        }
        const std::uint64_t start = PieceStart(*this, index);
        const std::uint32_t length = PieceLengthOf(*this, index);
        const InFlightPiece* piece = FindInFlight(*this, index);
        if (piece == nullptr) {
            miss(start, length);
            continue;
        }
        for (std::uint64_t block = 0; block < BlockCount(length); ++block) {
            if (!BitSet(piece->blocks, block)) {
                const std::uint64_t offset = block * kEngineControlBlockLength;
                // A piece's last block may be short, so its run is trimmed to what the piece has
                // left.
                miss(start + offset, std::min<std::uint64_t>(kEngineControlBlockLength, length - offset));
            }
        }
    }
    return runs;
}

void nwEngineControl::Hold(std::uint64_t bytes) {
    HoldRun({0, bytes});
}

void nwEngineControl::HoldRun(const nwByteRun& run) {
    // Does nothing for an inconsistent record, an empty run, or a run starting at or past the end.
    // A run that goes past the end is cut to totalLength.
    if (!HoldsTogether(*this) || run.offset >= totalLength || run.length == 0) {
        return;
    }
    const std::uint64_t end = std::min(run.End(), totalLength);
    for (std::uint64_t index = run.offset / pieceLength;
         index < PieceCount() && PieceStart(*this, index) < end; ++index) {
        const std::uint64_t start = PieceStart(*this, index);
        const std::uint32_t length = PieceLengthOf(*this, index);
        if (BitSet(bitfield, index)) {
            continue;
        }
        // The whole blocks of this piece that the run covers.
        const std::uint64_t firstBlock =
            run.offset <= start
                ? 0
                : (run.offset - start + kEngineControlBlockLength - 1) / kEngineControlBlockLength;
        // Only whole blocks are marked: the first block rounds up and the last rounds down, except
        // that reaching the piece's end covers its short final block. With block length B, a run
        // from start+1 to start+2B marks only block 1.
        const std::uint64_t lastBlock =
            end >= start + length ? BlockCount(length) : (end - start) / kEngineControlBlockLength;
        if (firstBlock >= lastBlock) {
            continue;
        }
        auto piece = std::find_if(inFlight.begin(), inFlight.end(),
                                  [index](const InFlightPiece& held) { return held.index == index; });
        // Covering the whole piece sets its bit directly and drops any in-flight entry for it.
        if (firstBlock == 0 && lastBlock == BlockCount(length)) {
            SetBit(bitfield, index);
            if (piece != inFlight.end()) {
                inFlight.erase(piece);
            }
            continue;
        }
        if (piece == inFlight.end()) {
            piece = inFlight.insert(inFlight.end(),
                                    InFlightPiece{static_cast<std::uint32_t>(index), length,
                                                  std::string(BitfieldBytes(BlockCount(length)), '\0')});
        }
        for (std::uint64_t block = firstBlock; block < lastBlock; ++block) {
            SetBit(piece->blocks, block);
        }
        // Once every block is set, the piece moves to the bitfield and leaves the in-flight list.
        if (LeadingBits(piece->blocks, BlockCount(length)) == BlockCount(length)) {
            SetBit(bitfield, index);
            inFlight.erase(piece);
        }
    }
}

void nwEngineControl::Merge(const nwEngineControl& other) {
    // Both records must hold together and have the same layout; otherwise this one is left
    // unchanged.
    if (!HoldsTogether(*this) || !HoldsTogether(other) || other.totalLength != totalLength ||
        other.pieceLength != pieceLength) {
        return;
    }
    for (std::size_t i = 0; i < bitfield.size(); ++i) {
        bitfield[i] = static_cast<char>(bitfield[i] | other.bitfield[i]);
    }
    for (const InFlightPiece& theirs : other.inFlight) {
        if (BitSet(bitfield, theirs.index)) {
            continue;
        }
        const auto ours =
            std::find_if(inFlight.begin(), inFlight.end(),
                         [&theirs](const InFlightPiece& piece) { return piece.index == theirs.index; });
        if (ours == inFlight.end()) {
            inFlight.push_back(theirs);
            continue;
        }
        // The same index means the same length and bitmap size, so this OR stays in range.
        for (std::size_t i = 0; i < ours->blocks.size(); ++i) {
            ours->blocks[i] = static_cast<char>(ours->blocks[i] | theirs.blocks[i]);
        }
    }
    // Removes our entries for pieces that the merged bitfield now marks complete.
    std::erase_if(inFlight, [this](const InFlightPiece& piece) { return BitSet(bitfield, piece.index); });
}

nwEngineControl nwEngineControl::Empty(std::uint64_t total, std::uint32_t pieceLength) {
    nwEngineControl control;
    control.pieceLength = pieceLength;
    control.totalLength = total;
    control.bitfield.assign(BitfieldBytes(control.PieceCount()), '\0');
    return control;
}

std::optional<nwEngineControl> nwParseEngineControl(const std::uint8_t* data, std::size_t size) {
    nwBigEndianReader reader(data, size);
    std::uint64_t version = 0;
    std::uint64_t ignored = 0;
    std::uint64_t infoHashLength = 0;
    std::uint64_t bitfieldLength = 0;
    std::uint64_t inFlightCount = 0;
    nwEngineControl control;
    // Field order: version (2 bytes), extension (4, ignored), info-hash length (4, must be 0),
    // piece length (4), total length (8), upload length (8, ignored), bitfield length and bytes,
    // then in-flight count (4). Capping the count at PieceCount bounds the loop below.
    if (!reader.Read(version, 2) || version != kControlVersion || !reader.Read(ignored, 4) ||
        !reader.Read(infoHashLength, 4) || infoHashLength != 0 || !reader.ReadInto(control.pieceLength, 4) ||
        !reader.Read(control.totalLength, 8) || !reader.Read(ignored, 8) || !reader.Read(bitfieldLength, 4) ||
        !reader.Take(bitfieldLength, control.bitfield) || !reader.Read(inFlightCount, 4) ||
        inFlightCount > control.PieceCount()) {
        return std::nullopt;
    }
    for (std::uint64_t i = 0; i < inFlightCount; ++i) {
        nwEngineControl::InFlightPiece& piece = control.inFlight.emplace_back();
        std::uint64_t blocksLength = 0;
        if (!reader.ReadInto(piece.index, 4) || !reader.ReadInto(piece.length, 4) ||
            !reader.Read(blocksLength, 4) || !reader.Take(blocksLength, piece.blocks)) {
            return std::nullopt;
        }
    }
    // Trailing bytes reject the file, as do entry sizes that HoldsTogether finds inconsistent.
    if (!reader.AtEnd() || !HoldsTogether(control)) {
        return std::nullopt;
    }
    return control;
}

std::string nwEncodeEngineControl(const nwEngineControl& control) {
    if (!HoldsTogether(control)) {
        return {};
    }
    std::string out;
    const auto put = [&out](std::uint64_t value, int bytes) { nwPutBigEndian(out, value, bytes); };
    put(kControlVersion, 2);
    put(0, 4); // extension
    put(0, 4); // info hash length
    put(control.pieceLength, 4);
    put(control.totalLength, 8);
    put(0, 8); // upload length
    // Writes the same layout that nwParseEngineControl reads, so a record that holds together
    // survives encoding and parsing unchanged.
    put(control.bitfield.size(), 4);
    out += control.bitfield;
    put(control.inFlight.size(), 4);
    for (const nwEngineControl::InFlightPiece& piece : control.inFlight) {
        put(piece.index, 4);
        put(piece.length, 4);
        put(piece.blocks.size(), 4);
        out += piece.blocks;
    }
    return out;
}
