#pragma once

#include "hivemesh/transport/net/nw_cdn_engine_control.h"
#include "port/unique_fd.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>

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
//   "<name>.hmpart.aria2"    aria2's control file (nw_cdn_engine_control.h): the finished pieces, and the
//                            finished blocks of the pieces in flight, as aria2 saves them when a download
//                            stops or fails (it removes the file when the download completes)
//   "<name>.hmpart.vouched"  the control file the engine saves itself about once a second while the download
//                            runs, in the same layout, once the pieces it names are on disk
//   "<name>.hmpart.kept"     how many bytes at the start of the part file were the file's own bytes when the
//                            engine took the file over (8 bytes, big-endian); aria2 goes on after them
// and, for a moment while one of them is written, the same name with ".hmtemp" (aria2's own: "__temp").
// The part file takes the file's name once the download is complete. The file's own name therefore holds
// either a whole file or a contiguous prefix (the plain-HTTP road writes from the front), and its length is
// what both roads resume from.
//
// A part file vouches for its bytes from byte 0 up to the most that its control files and its kept count
// vouch for, and never beyond its own length. A control file that is missing, cut short by a full disk,
// of another layout or at odds with the part file vouches for nothing.
//
// A file's own name counts only when it is a regular file of this user: anything else there (another
// user's file, a link, a folder) is never read as progress, folded into or counted as done.

// The part folder's name, "<prefix><uid>", and the names beside each part file.
inline constexpr char kEnginePartFolderPrefix[] = ".hmparts-";
std::string nwEnginePartName(const std::string& name);    // "<name>.hmpart"
std::string nwEngineControlName(const std::string& name); // "<name>.hmpart.aria2"
std::string nwEngineVouchedName(const std::string& name); // "<name>.hmpart.vouched"
std::string nwEngineKeptName(const std::string& name);    // "<name>.hmpart.kept"
// The name a file of the part folder is written under before it takes its own: "<file>.hmtemp".
std::string nwEngineTemporaryName(const std::string& file);

// A download folder and its part folder, held open: every name is looked up relative to them, so that a
// rename of either along the way changes nothing.
class nwEnginePartFolder {
public:
    // Opens `folder` (through port::walkToFolder, which refuses what another user could have put on the
    // way) and its part folder; with `make`, whichever of them is missing is made first. Nothing when either
    // cannot be opened, or when the part folder is not this user's alone: not a folder (a link is not
    // followed), another owner, open to others, or on another file system.
    static std::optional<nwEnginePartFolder> Open(const std::string& folder, bool make);
    // The same for a folder that the caller has walked to already.
    static std::optional<nwEnginePartFolder> Open(port::UniqueFd folder, bool make);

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
};
nwOwnFile nwLookAtOwnFile(int folderFd, const std::string& name);

// What the part folder holds for the file `name`.
struct nwEnginePart {
    bool exists = false; // a regular part file
    std::uint64_t size = 0;
    // Of aria2's control file and the engine's own, the one that vouches for more, when one holds together
    // and fits the part file; `inAria2sName` tells whether it is aria2's.
    std::optional<nwEngineControl> control;
    bool inAria2sName = false;
    std::uint64_t kept = 0;    // the file's own bytes the part file starts with
    std::uint64_t vouched = 0; // the bytes from byte 0 on that the part file holds

    static nwEnginePart Read(const nwEnginePartFolder& folder, const std::string& name,
                             std::int64_t knownSize);
};

// Writes aria2's control file of `name` through a temporary name, so that it is either the old one or the
// new one whole; false when it cannot.
bool nwWriteEngineControl(const nwEnginePartFolder& folder, const std::string& name,
                          const std::string& bytes);
// Records that the part file of `name` starts with `bytes` of the file's own bytes, durably.
bool nwWriteEngineKept(const nwEnginePartFolder& folder, const std::string& name, std::uint64_t bytes);
// Removes the part file of `name` and everything beside it.
void nwDropEnginePart(const nwEnginePartFolder& folder, const std::string& name);
// Cuts the part file of `name` to `bytes` and gives it the file's own name (which holds fewer or none),
// durably; then drops what was beside it. False when it cannot: nothing is lost then.
bool nwFoldEnginePart(const nwEnginePartFolder& folder, const std::string& name, std::uint64_t bytes);

// The library's plain-HTTP road, before it opens the file at `path`: folds what the engine left of it into
// its own name when the part file vouches for more bytes than the file holds, and drops it otherwise.
// Nothing is done for a file whose own name is not this user's regular file, or whose folder has no part
// folder of this user's alone; links are neither followed nor renamed into place.
void nwSettleEnginePart(const std::string& path, std::int64_t knownSize);
