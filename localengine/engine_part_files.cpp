#include "localengine/engine_part_files.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// The part file goes on from what it vouches for: through aria2's control file, which then holds the most
// any control file vouches for and the bytes kept from the file's own name, or, without one, cut back to
// those bytes for aria2 to continue from its length.
bool GoOnFromPart(const nwEnginePartFolder& folder, const std::string& name, const nwEnginePart& part) {
    const std::string partName = nwEnginePartName(name);
    if (part.control) {
        if (part.inAria2sName && part.kept <= part.control->VouchedBytes()) {
            return true;
        }
        nwEngineControl control = *part.control;
        control.Hold(part.kept);
        if (nwWriteEngineControl(folder, name, nwEncodeEngineControl(control))) {
            return true;
        }
    }
    // A control file that does not belong to this part file would fail aria2's resume: it goes.
    unlinkat(folder.PartsFd(), nwEngineControlName(name).c_str(), 0);
    const port::UniqueFd fd(openat(folder.PartsFd(), partName.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    return fd.valid() && ftruncate(fd.get(), static_cast<off_t>(part.vouched)) == 0;
}

// The file's own bytes move into the part file, their count kept beside it first, so that no end of the
// download can lose them.
bool TakeOwnBytes(const nwEnginePartFolder& folder, const std::string& name, std::uint64_t size) {
    const std::string partName = nwEnginePartName(name);
    nwDropEnginePart(folder, name);
    if (!nwWriteEngineKept(folder, name, size)) {
        nwDropEnginePart(folder, name);
        return false;
    }
    if (renameat(folder.FolderFd(), name.c_str(), folder.PartsFd(), partName.c_str()) != 0) {
        nwDropEnginePart(folder, name);
        return false;
    }
    fsync(folder.FolderFd());
    fsync(folder.PartsFd());
    // In a folder that others may write, the name could have changed hands since it was looked at: what
    // moved is kept only when it is this user's file.
    if (nwLookAtOwnFile(folder.PartsFd(), partName).kind != nwOwnFile::Kind::Ours) {
        nwDropEnginePart(folder, name);
        return false;
    }
    return true;
}

} // namespace

EnginePartReady PrepareEnginePart(const nwEnginePartFolder& folder, const std::string& name,
                                  std::int64_t knownSize, bool fromStart) {
    const nwOwnFile own = nwLookAtOwnFile(folder.FolderFd(), name);
    if (own.kind == nwOwnFile::Kind::Foreign) {
        return {EnginePartStart::Refused};
    }
    if (fromStart) {
        nwDropEnginePart(folder, name);
        return {EnginePartStart::Download};
    }
    const nwEnginePart part = nwEnginePart::Read(folder, name, knownSize);
    if (part.exists && part.vouched > own.size) {
        return GoOnFromPart(folder, name, part) ? EnginePartReady{EnginePartStart::Download, part.vouched}
                                                : EnginePartReady{EnginePartStart::Refused};
    }
    nwDropEnginePart(folder, name);
    if (own.kind == nwOwnFile::Kind::Missing || own.size == 0) {
        return {EnginePartStart::Download};
    }
    if (knownSize > 0 && own.size == static_cast<std::uint64_t>(knownSize)) {
        return {EnginePartStart::Complete};
    }
    return TakeOwnBytes(folder, name, own.size) ? EnginePartReady{EnginePartStart::Download, own.size}
                                                : EnginePartReady{EnginePartStart::Refused};
}

bool FinishEnginePart(const nwEnginePartFolder& folder, const std::string& name) {
    return nwLookAtOwnFile(folder.FolderFd(), name).kind != nwOwnFile::Kind::Foreign &&
           renameat(folder.PartsFd(), nwEnginePartName(name).c_str(), folder.FolderFd(), name.c_str()) == 0;
}
