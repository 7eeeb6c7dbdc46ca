#include "hivemesh/transport/net/nw_cdn_part_file.h"

#include "hivemesh/transport/net/nw_cdn_file_writer.h"
#include "port/folder_walk.h"
#include "port/write_all.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A control file holds a bit per piece and a few pieces in flight: even a file of a terabyte in pieces of
// 1 MiB needs 128 KiB. A larger one is not ours.
constexpr std::size_t kMaxControlFileSize = 16 * 1024 * 1024;
// A record is a control file and a few fields more.
constexpr std::size_t kMaxRecordSize = kMaxControlFileSize + 4096;
// aria2's temporary name for its control file: a full disk or an engine ended meanwhile can leave it behind,
// as it can the engine's own.
constexpr char kAria2TemporarySuffix[] = "__temp";
// What an earlier version of the engine kept beside a part file; removed with it.
constexpr const char* kRetiredSuffixes[] = {".vouched", ".vouched.hmtemp", ".kept", ".kept.hmtemp"};
// How often Open makes the part folder anew when it was removed each time just as it was opened. Each such
// removal is another holder's whole open and let-go, which the engine's threads and the library do in quick
// turns on a folder of many small files: eight in a row were seen lost to two holders doing nothing else.
constexpr int kOpenTries = 64;

// The whole file `name` in the folder, when it is a regular file of at most `limit` bytes.
std::optional<std::vector<std::uint8_t>> ReadSmallFile(int folderFd, const std::string& name,
                                                       std::size_t limit) {
    const port::UniqueFd fd(openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!fd.valid() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) > limit) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::nullopt;
        }
        done += static_cast<std::size_t>(n);
    }
    return bytes;
}

// Writes `bytes` as the file `name` in the folder through a temporary name beside it; with `durable`, the
// file and its name reach the disk before this returns.
bool ReplaceFile(int folderFd, const std::string& name, const std::string& bytes, bool durable) {
    const std::string temporary = nwEngineTemporaryName(name);
    port::UniqueFd fd(
        openat(folderFd, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    bool written = fd.valid() && port::writeAll(fd.get(), bytes.data(), bytes.size());
    if (written && durable) {
        written = fdatasync(fd.get()) == 0;
    }
    fd.reset();
    if (!written || renameat(folderFd, temporary.c_str(), folderFd, name.c_str()) != 0) {
        unlinkat(folderFd, temporary.c_str(), 0);
        return false;
    }
    return !durable || fsync(folderFd) == 0;
}

// A small file of the part folder parsed by `parse`; nothing when it is missing or does not parse.
template <class Parse>
auto ReadParsed(int partsFd, const std::string& name, std::size_t limit, Parse parse)
    -> decltype(parse(nullptr, 0)) {
    const std::optional<std::vector<std::uint8_t>> bytes = ReadSmallFile(partsFd, name, limit);
    return bytes ? parse(bytes->data(), bytes->size()) : std::nullopt;
}

// Whether `record`, read beside a part file of `size` bytes and `file` identity, counts for it, with the
// file's size `knownSize` when known.
bool RecordCounts(const nwEnginePartRecord& record, const nwPartFileIdentity& file, std::uint64_t size,
                  std::int64_t knownSize) {
    const bool ofKnownSize =
        knownSize <= 0 || ((record.total == 0 || record.total == static_cast<std::uint64_t>(knownSize)) &&
                           record.kept <= static_cast<std::uint64_t>(knownSize));
    return record.file == file && ofKnownSize && record.LastVouchedEnd() <= size;
}

// What a file's own name holds, from what the kernel says of it. A second name of the file may be anywhere
// on its file system: writing through this one would change that file too.
nwOwnFile JudgeOwnFile(const struct stat& info) {
    if (!S_ISREG(info.st_mode) || info.st_uid != geteuid() || info.st_nlink > 1) {
        return {nwOwnFile::Kind::Foreign, 0};
    }
    return {nwOwnFile::Kind::Ours, static_cast<std::uint64_t>(info.st_size)};
}

// Removes the files beside the part file of `name` that were on their way to vouch for it, and what an
// earlier version of the engine kept; true when any was there.
bool RemoveTemporaries(int partsFd, const std::string& name) {
    const std::string control = nwEngineControlName(name);
    bool removed = false;
    for (const std::string& file : {nwEngineTemporaryName(nwEngineRecordName(name)),
                                    control + kAria2TemporarySuffix, nwEngineTemporaryName(control)}) {
        removed |= unlinkat(partsFd, file.c_str(), 0) == 0;
    }
    for (const char* suffix : kRetiredSuffixes) {
        removed |= unlinkat(partsFd, (nwEnginePartName(name) + suffix).c_str(), 0) == 0;
    }
    return removed;
}

// Removes everything beside the part file of `name`; true when any was there.
bool RemoveBeside(int partsFd, const std::string& name) {
    bool removed = RemoveTemporaries(partsFd, name);
    for (const std::string& file : {nwEngineRecordName(name), nwEngineControlName(name)}) {
        removed |= unlinkat(partsFd, file.c_str(), 0) == 0;
    }
    return removed;
}

} // namespace

std::string nwEnginePartName(const std::string& name) {
    return name + ".hmpart";
}

std::string nwEngineControlName(const std::string& name) {
    return nwEnginePartName(name) + ".aria2";
}

std::string nwEngineRecordName(const std::string& name) {
    return nwEnginePartName(name) + ".record";
}

std::string nwEngineLockName(const std::string& name) {
    return name + ".hmlock";
}

std::string nwEngineTemporaryName(const std::string& file) {
    return file + ".hmtemp";
}

std::optional<nwEnginePartFolder> nwEnginePartFolder::Open(const std::string& folder, bool make) {
    port::FolderWalk walk = port::walkToFolder(folder, make);
    return walk.opened() ? Open(std::move(walk.folder), make) : std::nullopt;
}

std::optional<nwEnginePartFolder> nwEnginePartFolder::Open(port::UniqueFd folderFd, bool make) {
    if (!folderFd.valid()) {
        return std::nullopt;
    }
    const uid_t user = geteuid();
    const std::string name = kEnginePartFolderPrefix + std::to_string(user);
    for (int tries = 0; tries < kOpenTries; ++tries) {
        if (make) {
            mkdirat(folderFd.get(), name.c_str(), 0700);
        }
        port::UniqueFd partsFd(
            openat(folderFd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!partsFd.valid() && make && errno == ENOENT) {
            continue; // its last holder removed it between the mkdir and the open: made anew
        }
        struct stat folderInfo {};
        struct stat partsInfo {};
        // The shared lock keeps the part folder from going while it is held; a part folder without links
        // once it is taken was removed just before, and is made anew.
        if (!partsFd.valid() || flock(partsFd.get(), LOCK_SH) != 0 ||
            fstat(folderFd.get(), &folderInfo) != 0 || fstat(partsFd.get(), &partsInfo) != 0) {
            return std::nullopt;
        }
        if (partsInfo.st_nlink == 0) {
            continue;
        }
        if (!S_ISDIR(partsInfo.st_mode) || partsInfo.st_uid != user || (partsInfo.st_mode & 077) != 0 ||
            partsInfo.st_dev != folderInfo.st_dev) {
            return std::nullopt;
        }
        return nwEnginePartFolder(std::move(folderFd), std::move(partsFd), partsInfo.st_dev,
                                  partsInfo.st_ino);
    }
    return std::nullopt;
}

nwEnginePartFolder::~nwEnginePartFolder() {
    // Only a holder that is alone can take the lock for itself: an empty folder goes then, one that holds
    // anything stays (the removal fails). Whoever opens it meanwhile waits for the lock and makes it anew.
    if (parts_.valid() && flock(parts_.get(), LOCK_EX | LOCK_NB) == 0) {
        unlinkat(folder_.get(), (kEnginePartFolderPrefix + std::to_string(geteuid())).c_str(), AT_REMOVEDIR);
    }
}

std::string nwEnginePartFolder::PartsPath() const {
    return "/proc/self/fd/" + std::to_string(parts_.get()) + "/";
}

nwOwnFile nwLookAtOwnFile(int folderFd, const std::string& name) {
    struct stat info {};
    if (fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return {errno == ENOENT ? nwOwnFile::Kind::Missing : nwOwnFile::Kind::Foreign, 0};
    }
    return JudgeOwnFile(info);
}

nwOpenedOwnFile nwOpenOwnFile(int folderFd, const std::string& name) {
    nwOpenedOwnFile own;
    own.fd.reset(openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!own.fd.valid()) {
        own.look.kind = errno == ENOENT ? nwOwnFile::Kind::Missing : nwOwnFile::Kind::Foreign;
    } else if (fstat(own.fd.get(), &info) != 0) {
        own.look.kind = nwOwnFile::Kind::Foreign;
    } else {
        own.look = JudgeOwnFile(info);
    }
    if (own.look.kind != nwOwnFile::Kind::Ours) {
        own.fd.reset();
    }
    return own;
}

nwEnginePart nwEnginePart::Read(const nwEnginePartFolder& folder, const std::string& name,
                                std::int64_t knownSize) {
    nwEnginePart part;
    const port::UniqueFd fd(openat(folder.PartsFd(), nwEnginePartName(name).c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    std::optional<nwPartFileIdentity> identity;
    // No other user can put a name into the part folder, but a rename from the download folder moves in
    // whatever is at the file's own name then: a second name of a file elsewhere is not a part file.
    if (!fd.valid() || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid() ||
        info.st_nlink != 1 || !(identity = nwIdentityOfFile(fd.get()))) {
        return part;
    }
    part.exists = true;
    part.size = static_cast<std::uint64_t>(info.st_size);
    part.file = *identity;
    part.record =
        ReadParsed(folder.PartsFd(), nwEngineRecordName(name), kMaxRecordSize, nwParseEnginePartRecord);
    if (part.record && !RecordCounts(*part.record, part.file, part.size, knownSize)) {
        part.record.reset();
    }
    if (!part.record) {
        return part;
    }
    if (part.record->pieces) {
        // aria2's control file tells of this part file only beside its record, for a file of the same total:
        // whatever cuts or replaces the part file removes both first.
        part.resume = *part.record->pieces;
        const std::optional<nwEngineControl> aria2s = ReadParsed(folder.PartsFd(), nwEngineControlName(name),
                                                                 kMaxControlFileSize, nwParseEngineControl);
        if (aria2s && aria2s->totalLength == part.record->total && aria2s->LastVouchedEnd() <= part.size) {
            part.resume->Merge(*aria2s);
        }
        part.resume->Hold(part.record->kept);
    }
    part.vouched =
        std::min(part.size, std::max(part.record->kept, part.resume ? part.resume->VouchedBytes() : 0));
    return part;
}

bool nwWriteEngineRecord(const nwEnginePartFolder& folder, const std::string& name,
                         const nwEnginePartRecord& record) {
    const std::string bytes = nwEncodeEnginePartRecord(record);
    return !bytes.empty() && ReplaceFile(folder.PartsFd(), nwEngineRecordName(name), bytes, true);
}

bool nwWriteEngineControl(const nwEnginePartFolder& folder, const std::string& name,
                          const std::string& bytes) {
    return ReplaceFile(folder.PartsFd(), nwEngineControlName(name), bytes, false);
}

void nwClearEngineTemporaries(const nwEnginePartFolder& folder, const std::string& name) {
    RemoveTemporaries(folder.PartsFd(), name);
}

void nwDropEnginePart(const nwEnginePartFolder& folder, const std::string& name) {
    const std::string part = nwEnginePartName(name);
    struct stat info {};
    if (RemoveBeside(folder.PartsFd(), name) &&
        fstatat(folder.PartsFd(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        // Off the disk before the part file goes: no record outlives the file it vouches for.
        fsync(folder.PartsFd());
    }
    unlinkat(folder.PartsFd(), part.c_str(), 0);
}

bool nwCutEnginePart(const nwEnginePartFolder& folder, const std::string& name, const nwEnginePart& part,
                     std::uint64_t bytes) {
    bytes = std::min(bytes, part.vouched);
    nwEnginePartRecord cut;
    cut.file = part.file;
    cut.kept = bytes;
    if (part.record && part.record->pieces) {
        cut.total = part.record->total;
        cut.pieces = nwEngineControl::Empty(cut.total, part.record->pieces->pieceLength);
    }
    // The record is written with its folder flushed, which makes the control file's removal durable too.
    unlinkat(folder.PartsFd(), nwEngineControlName(name).c_str(), 0);
    if (!nwWriteEngineRecord(folder, name, cut)) {
        return false;
    }
    const port::UniqueFd fd(
        openat(folder.PartsFd(), nwEnginePartName(name).c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    const std::optional<nwPartFileIdentity> identity = fd.valid() ? nwIdentityOfFile(fd.get()) : std::nullopt;
    return identity && *identity == part.file && ftruncate(fd.get(), static_cast<off_t>(bytes)) == 0 &&
           fdatasync(fd.get()) == 0;
}

bool nwFoldEnginePart(const nwEnginePartFolder& folder, const std::string& name, const nwEnginePart& part) {
    if (!nwCutEnginePart(folder, name, part, part.vouched) ||
        renameat(folder.PartsFd(), nwEnginePartName(name).c_str(), folder.FolderFd(), name.c_str()) != 0) {
        return false;
    }
    // The file's new name reaches the disk before what vouched for its bytes goes.
    fsync(folder.FolderFd());
    nwDropEnginePart(folder, name);
    return true;
}

bool nwJoinControlToRecord(const nwEnginePartFolder& folder, const std::string& name,
                           const nwEnginePart& part) {
    if (!part.record || !part.record->pieces || !part.resume) {
        return true;
    }
    nwEngineControl recorded = *part.record->pieces;
    recorded.Hold(part.record->kept);
    if (nwEncodeEngineControl(*part.resume) == nwEncodeEngineControl(recorded)) {
        return true;
    }
    nwEnginePartRecord record = *part.record;
    record.pieces = *part.resume;
    return nwWriteEngineRecord(folder, name, record);
}

bool nwVouchEngineRun(const nwEnginePartFolder& folder, const std::string& name, nwEnginePart& part,
                      const nwByteRun& run) {
    if (!part.record || !part.record->pieces || !part.resume) {
        return false;
    }
    nwEnginePartRecord record = *part.record;
    record.pieces = *part.resume;
    record.pieces->HoldRun(run);
    if (!nwWriteEngineRecord(folder, name, record)) {
        return false;
    }
    part.record = record;
    part.resume = record.pieces;
    part.size = std::max(part.size, std::min(run.End(), record.total));
    part.vouched = std::min(part.size, std::max(record.kept, part.resume->VouchedBytes()));
    return true;
}

std::optional<nwEnginePart> nwSettleEnginePart(const nwFileWriter& writer, std::int64_t knownSize) {
    const nwEnginePartFolder& folder = writer.Folder();
    const std::string& name = writer.Name();
    const nwOwnFile own = nwLookAtOwnFile(folder.FolderFd(), name);
    if (own.kind == nwOwnFile::Kind::Foreign) {
        return std::nullopt;
    }
    nwEnginePart part = nwEnginePart::Read(folder, name, knownSize);
    const std::uint64_t ownPrefix = own.PrefixOf(part.FileSize(knownSize));
    if (part.exists && part.resume && part.resume->HeldBytes() > std::max(part.vouched, ownPrefix)) {
        // aria2's control file goes once the record counts what it counted: the road writes the part file
        // from here on, and a control file that aria2 saved before is of no more use.
        if (!nwJoinControlToRecord(folder, name, part)) {
            return std::nullopt;
        }
        unlinkat(folder.PartsFd(), nwEngineControlName(name).c_str(), 0);
        // The file's own name, which holds fewer bytes, stays until the whole part file takes its place.
        nwEnginePart joined = nwEnginePart::Read(folder, name, knownSize);
        return joined.exists && joined.resume ? std::optional<nwEnginePart>(std::move(joined)) : std::nullopt;
    }
    if (part.exists && part.vouched > ownPrefix) {
        // A part file that cannot be folded in stays: it may hold the file's own bytes.
        nwFoldEnginePart(folder, name, part);
        return std::nullopt;
    }
    nwDropEnginePart(folder, name);
    return std::nullopt;
}

bool nwSettleEnginePart(const std::string& path, std::int64_t knownSize) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return false;
    }
    nwFileWriter::Take take = nwFileWriter::TryTakeAt(path.substr(0, slash + 1), path.substr(slash + 1));
    if (!take.writer) {
        return false;
    }
    nwSettleEnginePart(*take.writer, knownSize);
    return true;
}
