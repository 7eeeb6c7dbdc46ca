#pragma once

#include "hivemesh/transport/net/nw_cdn_engine_control.h"
#include "hivemesh/transport/net/nw_cdn_part_record.h"
#include "port/unique_fd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>

class nwFileWriter;

// What a partly downloaded file means, to the download engine and to the library's plain-HTTP road alike,
// so that a job that changes road never resumes from bytes nobody can vouch for, never loses bytes the file
// already had, and never takes bytes that another user put there.
//
// The engine fetches a file in pieces at their offsets, several at once, without allocating it: while it
// works, the file's length says nothing about which of its bytes arrived. So the engine never writes into
// the file's own name. It downloads into a part file in the download folder's part folder,
//   "<folder>/.hmparts-<uid>/"  a folder of this user's alone (mode 0700, on the folder's file system),
// which no other user can write, so that nothing in it is planted and no link in it is followed. For the
// file "<name>" it holds:
//   "<name>.hmpart"          the bytes, at their offsets
//   "<name>.hmpart.record"   the one record that vouches for them (nw_cdn_part_record.h): bound to this part
//                            file (its identity) and to the file's size it was written for, it names the
//                            bytes at the start that were the file's own when the engine took the file over
//                            and the pieces that reached the disk. The engine writes it whole (a temporary
//                            name, then a rename) when it takes a file over and about once a second while
//                            the download runs, each time after the pieces it names are on disk.
//   "<name>.hmpart.aria2"    aria2's control file, only an input: written from the record before aria2 goes
//                            on with the part file, and saved by aria2 when a download stops or fails (then
//                            with the finished blocks of the pieces in flight too). It counts only beside a
//                            record of the same total.
//   "<name>.hmlock"          the lock of the file's one writer (nw_cdn_file_writer.h), while it has one
// and, for a moment while one of them is written, the same name with ".hmtemp" (aria2's own: "__temp").
// The part file takes the file's name once the download is complete. The file's own name therefore holds
// either a whole file or a contiguous prefix (the plain-HTTP road writes from the front), and its length is
// what both roads resume from.
//
// A part file vouches for its bytes from byte 0 up to the most that its record (with aria2's control file
// beside it) vouches for, and never beyond its own length. A record that is missing, cut short, of another
// layout, written for another part file or another size, or that names bytes beyond the part file's end
// vouches for nothing, and neither does aria2's control file without it. Whatever shortens, replaces or
// folds a part file first makes its records vouch for nothing beyond the cut, durably; whatever removes one
// removes its records first.
//
// A file's own name counts only when it is a regular file of this user: anything else there (another
// user's file, a link, a folder) is never read as progress, folded into or counted as done. Where the size
// of the file is known, a file's own name that holds more is not a prefix of it (the file changed on the
// server): it starts over.

// The part folder's name, "<prefix><uid>", and the names beside each part file.
inline constexpr char kEnginePartFolderPrefix[] = ".hmparts-";
std::string nwEnginePartName(const std::string& name);    // "<name>.hmpart"
std::string nwEngineControlName(const std::string& name); // "<name>.hmpart.aria2"
std::string nwEngineRecordName(const std::string& name);  // "<name>.hmpart.record"
std::string nwEngineLockName(const std::string& name);    // "<name>.hmlock"
// The name a file of the part folder is written under before it takes its own: "<file>.hmtemp".
std::string nwEngineTemporaryName(const std::string& file);

// A download folder and its part folder, held open: every name is looked up relative to them, so that a
// rename of either along the way changes nothing.
//
// The part folder stays while anyone uses it: each holder keeps a shared lock on it (flock), in this process
// and in any other of the user's (the engine and the library alike). The last holder that lets go of an
// empty part folder removes it, so that a download folder keeps nothing of ours once its downloads are done;
// a holder that opens a part folder being removed meanwhile makes it anew.
class nwEnginePartFolder {
public:
    // Opens `folder` (through port::walkToFolder, which refuses what another user could have put on the
    // way) and its part folder; with `make`, whichever of them is missing is made first. Nothing when either
    // cannot be opened, or when the part folder is not this user's alone: not a folder (a link is not
    // followed), another owner, open to others, or on another file system.
    static std::optional<nwEnginePartFolder> Open(const std::string& folder, bool make);
    // The same for a folder that the caller has walked to already.
    static std::optional<nwEnginePartFolder> Open(port::UniqueFd folder, bool make);

    // Lets go of the part folder: it goes when it is empty and no other holder is left.
    ~nwEnginePartFolder();
    nwEnginePartFolder(nwEnginePartFolder&&) noexcept = default;
    nwEnginePartFolder& operator=(nwEnginePartFolder&&) = delete;

    int FolderFd() const { return folder_.get(); }
    int PartsFd() const { return parts_.get(); }
    // The part folder as a path that stays this folder while it is held open ("/proc/self/fd/<n>/"), for
    // a program that only takes paths.
    std::string PartsPath() const;
    // Whether both hold the same part folder.
    bool SameAs(const nwEnginePartFolder& other) const {
        return partsDevice_ == other.partsDevice_ && partsInode_ == other.partsInode_;
    }

private:
    nwEnginePartFolder(port::UniqueFd folder, port::UniqueFd parts, dev_t partsDevice, ino_t partsInode)
        : folder_(std::move(folder)), parts_(std::move(parts)), partsDevice_(partsDevice),
          partsInode_(partsInode) {}

    port::UniqueFd folder_;
    port::UniqueFd parts_;
    dev_t partsDevice_;
    ino_t partsInode_;
};

// What is at a file's own name in its folder.
struct nwOwnFile {
    enum class Kind {
        Missing,
        Ours,    // a regular file of this user, with no other name (one link)
        Foreign, // anything else: another user's file, a link, a folder, a file with a second name, or a
                 // name that cannot be looked at
    };
    Kind kind = Kind::Missing;
    std::uint64_t size = 0; // when Ours

    // The bytes of the file that the own name holds: none when it holds more than the file's known size
    // (`knownSize` above 0), since those bytes are not a prefix of the file.
    std::uint64_t PrefixOf(std::int64_t knownSize) const {
        return kind == Kind::Ours && (knownSize <= 0 || size <= static_cast<std::uint64_t>(knownSize)) ? size
                                                                                                       : 0;
    }
};
nwOwnFile nwLookAtOwnFile(int folderFd, const std::string& name);

// The file at its own name in its folder, opened for reading once (never through a link) and judged on that
// descriptor, so that whoever takes its bytes over takes those of the file that was judged, whatever is
// renamed into its place meanwhile.
struct nwOpenedOwnFile {
    nwOwnFile look;
    port::UniqueFd fd; // when look.kind is Ours
};
nwOpenedOwnFile nwOpenOwnFile(int folderFd, const std::string& name);

// What the part folder holds for the file `name`, read against the file's size when it is known.
struct nwEnginePart {
    bool exists = false; // a regular part file of this user with no other name
    std::uint64_t size = 0;
    nwPartFileIdentity file;
    // The part file's record, when it counts: written for this part file, for a file of `knownSize` bytes
    // (when known), and naming no byte beyond the part file's end.
    std::optional<nwEnginePartRecord> record;
    // What aria2 goes on from: the record's pieces, with what aria2's control file beside it counts and the
    // kept bytes; nothing while the record's total is unknown.
    std::optional<nwEngineControl> resume;
    std::uint64_t vouched = 0; // the bytes from byte 0 on that the part file holds

    // The file's size as far as it is known: `knownSize` when above 0, else the total of a record that
    // counts, else -1. A file's own name that holds more is not a prefix of the file the part file holds.
    std::int64_t FileSize(std::int64_t knownSize) const {
        return knownSize > 0                 ? knownSize
               : record && record->total > 0 ? static_cast<std::int64_t>(record->total)
                                             : -1;
    }

    static nwEnginePart Read(const nwEnginePartFolder& folder, const std::string& name,
                             std::int64_t knownSize);
};

// Writes the record of the part file of `name` through a temporary name, durably: once this returns true,
// the record on disk is `record`, whatever ends the process; on false, the one before it stays.
bool nwWriteEngineRecord(const nwEnginePartFolder& folder, const std::string& name,
                         const nwEnginePartRecord& record);
// Writes aria2's control file of `name` through a temporary name, so that it is either the old one or the
// new one whole; false when it cannot.
bool nwWriteEngineControl(const nwEnginePartFolder& folder, const std::string& name,
                          const std::string& bytes);
// Removes what an end of the engine left on its way beside the part file of `name` (a temporary name of
// its record or of aria2's control file), while no download of the file runs.
void nwClearEngineTemporaries(const nwEnginePartFolder& folder, const std::string& name);
// Removes the part file of `name` and everything beside it: what vouches for it first, durably while the
// part file is still there.
void nwDropEnginePart(const nwEnginePartFolder& folder, const std::string& name);
// Cuts the part file read as `part` to its first `bytes`: its record first comes to vouch for nothing
// beyond them and aria2's control file goes, durably; then the part file is cut and flushed. False when it
// cannot: the part file vouches then for no more than `bytes`, and holds them.
bool nwCutEnginePart(const nwEnginePartFolder& folder, const std::string& name, const nwEnginePart& part,
                     std::uint64_t bytes);
// Cuts the part file read as `part` to what it vouches for and gives it the file's own name (which holds
// fewer or none, or more than the file's size), durably; then drops what was beside it. False when it
// cannot: nothing is lost then.
bool nwFoldEnginePart(const nwEnginePartFolder& folder, const std::string& name, const nwEnginePart& part);

// Makes what aria2's control file beside the record counts (see nwEnginePart::resume) join the record of the
// part file read as `part`, durably, so that whatever writes aria2's control file or removes it from here on
// loses none of it. False when the record cannot be written (the one before it stays).
bool nwJoinControlToRecord(const nwEnginePartFolder& folder, const std::string& name,
                           const nwEnginePart& part);
// The bytes of `run` reached the part file read as `part` and its disk (flushed): its record vouches for them
// too, durably, and `part` says so. Only whole blocks of aria2's pieces count. False when the record cannot
// be written: it vouches then for what it did before.
bool nwVouchEngineRun(const nwEnginePartFolder& folder, const std::string& name, nwEnginePart& part,
                      const nwByteRun& run);

// The library's plain-HTTP road, as the writer of its file (nw_cdn_file_writer.h), before it opens the file's
// own name, of `knownSize` bytes (-1: unknown). What the engine left of the file goes on:
// - as a part file whose holes the road fills, when its record, of a known total, vouches for bytes beyond
//   the first run it holds and for more bytes than the file's own name holds as a prefix: the part file, read
//   and with aria2's control file joined to its record, is given back; the road asks only for the runs that
//   the record does not vouch for, writes them at their offsets, vouches for them, and folds the whole part
//   file into the file's own name;
// - else folded into its own name when the part file vouches for more bytes from the start than the file
//   holds as a prefix, and dropped otherwise; nothing is given back, and the own name goes on.
// Nothing is done for a file whose own name is not this user's regular file; links are neither followed nor
// renamed into place.
std::optional<nwEnginePart> nwSettleEnginePart(const nwFileWriter& writer, std::int64_t knownSize);
// The same for the file at `path`, its folder reached through the walk (port::walkToFolder), once this
// becomes its writer; false when the file has another writer or no part folder of this user's alone.
bool nwSettleEnginePart(const std::string& path, std::int64_t knownSize);
