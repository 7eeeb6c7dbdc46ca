#include "localengine/engine_part_files.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The part file goes on from what it vouches for: with its total known, through aria2's control file
// written from its record; else aria2 continues from its length, which is cut back to those bytes first.
bool GoOnFromPart(const nwEnginePartFolder& folder, const std::string& name, const nwEnginePart& part) {
    if (part.resume) {
        // What aria2's control file beside the record counts joins the record first: from here on aria2
        // writes that file again, and a save of it that a full disk cuts short would take those bytes along.
        return nwJoinControlToRecord(folder, name, part) &&
               nwWriteEngineControl(folder, name, nwEncodeEngineControl(*part.resume));
    }
    // A control file that does not belong to the record would send aria2 elsewhere: it goes.
    unlinkat(folder.PartsFd(), nwEngineControlName(name).c_str(), 0);
    return part.size == part.vouched || nwCutEnginePart(folder, name, part, part.vouched);
}

// The file's own bytes move into the part file, with a record of them bound to that very file written
// first, so that no end of the download can lose them. `own` is the file at its own name, opened and judged
// once (this user's regular file with no other name).
bool TakeOwnBytes(const nwEnginePartFolder& folder, const std::string& name, const nwOpenedOwnFile& own,
                  std::int64_t knownSize) {
    const std::string partName = nwEnginePartName(name);
    const std::optional<nwPartFileIdentity> identity = nwIdentityOfFile(own.fd.get());
    if (!identity) {
        return false;
    }
    nwEnginePartRecord record;
    record.file = *identity;
    record.kept = own.look.size;
    if (knownSize > 0) {
        record.total = static_cast<std::uint64_t>(knownSize);
        record.pieces = nwEngineControl::Empty(record.total);
    }
    if (!nwWriteEngineRecord(folder, name, record) ||
        renameat(folder.FolderFd(), name.c_str(), folder.PartsFd(), partName.c_str()) != 0) {
        nwDropEnginePart(folder, name);
        return false;
    }
    fsync(folder.FolderFd());
    fsync(folder.PartsFd());
    // In a folder that others may write, the name could have changed hands since it was opened: what moved
    // is kept only when it is the file the record was written for, still with no other name.
    const nwEnginePart part = nwEnginePart::Read(folder, name, knownSize);
    if (!part.record || part.vouched != record.kept) {
        nwDropEnginePart(folder, name);
        return false;
    }
    return true;
}

} // namespace

EnginePartReady PrepareEnginePart(const nwEnginePartFolder& folder, const std::string& name,
                                  std::int64_t knownSize, bool fromStart) {
    // Judged on the descriptor whose bytes are taken over, never looked up by name again.
    const nwOpenedOwnFile opened = nwOpenOwnFile(folder.FolderFd(), name);
    const nwOwnFile& own = opened.look;
    if (own.kind == nwOwnFile::Kind::Foreign) {
        return {EnginePartStart::Refused};
    }
    if (fromStart) {
        nwDropEnginePart(folder, name);
        return {EnginePartStart::Download};
    }
    nwClearEngineTemporaries(folder, name);
    const nwEnginePart part = nwEnginePart::Read(folder, name, knownSize);
    // aria2 fetches a long run of the file on each connection: the pieces its record names lie anywhere, and
    // count wherever they lie, beside those from byte 0 on.
    const std::uint64_t held = std::max(part.vouched, part.resume ? part.resume->HeldBytes() : 0);
    if (part.exists && held > own.PrefixOf(part.FileSize(knownSize))) {
        return GoOnFromPart(folder, name, part) ? EnginePartReady{EnginePartStart::Download, part.vouched}
                                                : EnginePartReady{EnginePartStart::Refused};
    }
    nwDropEnginePart(folder, name);
    const std::uint64_t prefix = own.PrefixOf(knownSize);
    if (prefix == 0) {
        // Nothing yet, or more than the file's size: the download starts from byte 0, and a file's own name
        // that holds anything stays as it is until the download replaces it.
        return {EnginePartStart::Download};
    }
    if (knownSize > 0 && prefix == static_cast<std::uint64_t>(knownSize)) {
        return {EnginePartStart::Complete};
    }
    return TakeOwnBytes(folder, name, opened, knownSize) ? EnginePartReady{EnginePartStart::Download, prefix}
                                                         : EnginePartReady{EnginePartStart::Refused};
}

bool FinishEnginePart(const nwEnginePartFolder& folder, const std::string& name, std::int64_t knownSize) {
    const std::string partName = nwEnginePartName(name);
    struct stat part {};
    return fstatat(folder.PartsFd(), partName.c_str(), &part, AT_SYMLINK_NOFOLLOW) == 0 &&
           (knownSize <= 0 || part.st_size == knownSize) &&
           nwLookAtOwnFile(folder.FolderFd(), name).kind != nwOwnFile::Kind::Foreign &&
           renameat(folder.PartsFd(), partName.c_str(), folder.FolderFd(), name.c_str()) == 0;
}
