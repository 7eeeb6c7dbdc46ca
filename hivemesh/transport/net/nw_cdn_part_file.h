#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What a partly downloaded file on disk means, to the download engine and to the library's plain-HTTP road
// alike, so that a job that changes road never resumes from bytes nobody can vouch for.
//
// The engine fetches a file in pieces at their offsets, several at once, without allocating it: while it
// works, the file's length says nothing about which of its bytes arrived. So the engine never writes into
// the file's own name. It downloads into the part file "<name>.hmpart" beside it, with aria2's control file
// "<name>.hmpart.aria2" recording the finished pieces, and renames the part file to the file's name once
// the download is complete. The file's own name therefore holds either a whole file or a contiguous prefix
// (the plain-HTTP road writes from the front), and its length is what both roads resume from.
//
// A part file counts only for the pieces its control file vouches for: from byte 0 up to the first piece
// that is not finished. A control file that is missing, cut short by a full disk, of another layout or at
// odds with the part file vouches for nothing.

// "<path>.hmpart" and "<path>.hmpart.aria2" for the file at `path`.
std::string nwEnginePartPath(std::string_view path);
std::string nwEngineControlPath(std::string_view path);

// What a control file says, when it holds together.
struct nwEngineControlFacts {
    std::uint64_t totalLength = 0;  // the whole file's size
    std::uint64_t vouchedBytes = 0; // the finished pieces from byte 0 on, at most totalLength
};

// Reads aria2's control file (format version 1, big-endian fields, no info hash) of a part file that is
// `partSize` bytes long. Nothing when the bytes are not exactly such a file, when a finished piece lies
// beyond the part file's end, or when `knownSize` (the file's size as the job gives it; -1 unknown) differs
// from the control file's total.
std::optional<nwEngineControlFacts> nwReadEngineControl(const std::uint8_t* data, std::size_t size,
                                                        std::uint64_t partSize, std::int64_t knownSize);

// aria2's control file (the layout nwReadEngineControl reads, without in-flight pieces) for a download of
// `totalLength` bytes in pieces of `pieceLength` bytes whose finished pieces are the set bits of
// `bitfield`, the highest bit of its first byte being piece 0. Empty when the bitfield does not fit the
// pieces.
std::string nwEncodeEngineControl(std::uint32_t pieceLength, std::uint64_t totalLength,
                                  std::string_view bitfield);

// The same for the control file beside the part file of `path`, read from disk (links are not followed).
std::optional<nwEngineControlFacts> nwReadEngineControlOf(const std::string& path, std::int64_t knownSize);

// Folds what the engine left of the file at `path` into the file's own name: when the part file vouches for
// more bytes than the file holds, the part file, cut back to those bytes, takes the file's name; otherwise
// it is dropped. Afterwards neither the part file nor its control file is left, and the file at `path`, if
// any, is a contiguous prefix or the whole file. Links are neither followed nor renamed into place.
// Errors only leave less behind: a part file that cannot be folded in is removed.
void nwSettleEnginePart(const std::string& path, std::int64_t knownSize);
