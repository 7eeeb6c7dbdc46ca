#include "hivemesh/transport/net/nw_cdn_part_file.h"

#include "port/folder_walk.h"
#include "port/write_all.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A control file holds a bit per piece and a few pieces in flight: even a file of a terabyte in pieces of
// 1 MiB needs 128 KiB. A larger one is not ours.
constexpr std::size_t kMaxControlFileSize = 16 * 1024 * 1024;
constexpr std::size_t kKeptFileSize = 8;
// aria2's temporary name for its control file: a full disk or an engine ended meanwhile can leave it behind,
// as it can the engine's own.
constexpr char kAria2TemporarySuffix[] = "__temp";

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

std::uint64_t ReadKept(int partsFd, const std::string& name) {
    const std::optional<std::vector<std::uint8_t>> bytes =
        ReadSmallFile(partsFd, nwEngineKeptName(name), kKeptFileSize);
    if (!bytes || bytes->size() != kKeptFileSize) {
        return 0;
    }
    std::uint64_t kept = 0;
    for (const std::uint8_t byte : *bytes) {
        kept = kept << 8 | byte;
    }
    return kept;
}

std::optional<nwEngineControl> ReadControl(int partsFd, const std::string& file, std::uint64_t partSize,
                                           std::int64_t knownSize) {
    const std::optional<std::vector<std::uint8_t>> bytes = ReadSmallFile(partsFd, file, kMaxControlFileSize);
    std::optional<nwEngineControl> control =
        bytes ? nwParseEngineControl(bytes->data(), bytes->size()) : std::nullopt;
    // A control file of another size than the job's, or that names bytes beyond the part file's end, was
    // not written for this part file.
    if (control && ((knownSize > 0 && control->totalLength != static_cast<std::uint64_t>(knownSize)) ||
                    control->LastVouchedEnd() > partSize)) {
        control.reset();
    }
    return control;
}

} // namespace

std::string nwEnginePartName(const std::string& name) {
    return name + ".hmpart";
}

std::string nwEngineControlName(const std::string& name) {
    return nwEnginePartName(name) + ".aria2";
}

std::string nwEngineKeptName(const std::string& name) {
    return nwEnginePartName(name) + ".kept";
}

std::string nwEngineVouchedName(const std::string& name) {
    return nwEnginePartName(name) + ".vouched";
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
    if (make) {
        mkdirat(folderFd.get(), name.c_str(), 0700);
    }
    port::UniqueFd partsFd(
        openat(folderFd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat folderInfo {};
    struct stat partsInfo {};
    if (!partsFd.valid() || fstat(folderFd.get(), &folderInfo) != 0 ||
        fstat(partsFd.get(), &partsInfo) != 0 || !S_ISDIR(partsInfo.st_mode) || partsInfo.st_uid != user ||
        (partsInfo.st_mode & 077) != 0 || partsInfo.st_dev != folderInfo.st_dev) {
        return std::nullopt;
    }
    return nwEnginePartFolder(std::move(folderFd), std::move(partsFd), partsInfo.st_dev, partsInfo.st_ino);
}

std::string nwEnginePartFolder::PartsPath() const {
    return "/proc/self/fd/" + std::to_string(parts_.get()) + "/";
}

nwOwnFile nwLookAtOwnFile(int folderFd, const std::string& name) {
    struct stat info {};
    if (fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return {errno == ENOENT ? nwOwnFile::Kind::Missing : nwOwnFile::Kind::Foreign, 0};
    }
    // A second name of the file may be anywhere on its file system: writing through this one would change
    // that file too.
    if (!S_ISREG(info.st_mode) || info.st_uid != geteuid() || info.st_nlink > 1) {
        return {nwOwnFile::Kind::Foreign, 0};
    }
    return {nwOwnFile::Kind::Ours, static_cast<std::uint64_t>(info.st_size)};
}

nwEnginePart nwEnginePart::Read(const nwEnginePartFolder& folder, const std::string& name,
                                std::int64_t knownSize) {
    nwEnginePart part;
    struct stat info {};
    if (fstatat(folder.PartsFd(), nwEnginePartName(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
        return part;
    }
    part.exists = true;
    part.size = static_cast<std::uint64_t>(info.st_size);
    part.control = ReadControl(folder.PartsFd(), nwEngineControlName(name), part.size, knownSize);
    part.inAria2sName = part.control.has_value();
    std::optional<nwEngineControl> vouched =
        ReadControl(folder.PartsFd(), nwEngineVouchedName(name), part.size, knownSize);
    if (vouched && (!part.control || vouched->VouchedBytes() > part.control->VouchedBytes())) {
        part.control = std::move(vouched);
        part.inAria2sName = false;
    }
    part.kept = ReadKept(folder.PartsFd(), name);
    part.vouched = std::min(part.size, std::max(part.control ? part.control->VouchedBytes() : 0, part.kept));
    return part;
}

bool nwWriteEngineControl(const nwEnginePartFolder& folder, const std::string& name,
                          const std::string& bytes) {
    return ReplaceFile(folder.PartsFd(), nwEngineControlName(name), bytes, false);
}

bool nwWriteEngineKept(const nwEnginePartFolder& folder, const std::string& name, std::uint64_t bytes) {
    std::string encoded;
    for (int i = kKeptFileSize - 1; i >= 0; --i) {
        encoded.push_back(static_cast<char>(bytes >> (8 * i)));
    }
    return ReplaceFile(folder.PartsFd(), nwEngineKeptName(name), encoded, true);
}

void nwDropEnginePart(const nwEnginePartFolder& folder, const std::string& name) {
    const std::string control = nwEngineControlName(name);
    const std::string vouched = nwEngineVouchedName(name);
    const std::string kept = nwEngineKeptName(name);
    for (const std::string& file :
         {nwEnginePartName(name), control, control + kAria2TemporarySuffix, nwEngineTemporaryName(control),
          vouched, nwEngineTemporaryName(vouched), kept, nwEngineTemporaryName(kept)}) {
        unlinkat(folder.PartsFd(), file.c_str(), 0);
    }
}

bool nwFoldEnginePart(const nwEnginePartFolder& folder, const std::string& name, std::uint64_t bytes) {
    const std::string part = nwEnginePartName(name);
    const port::UniqueFd fd(openat(folder.PartsFd(), part.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid() || ftruncate(fd.get(), static_cast<off_t>(bytes)) != 0 || fdatasync(fd.get()) != 0 ||
        renameat(folder.PartsFd(), part.c_str(), folder.FolderFd(), name.c_str()) != 0) {
        return false;
    }
    // The file's new name reaches the disk before what vouched for its bytes goes.
    fsync(folder.FolderFd());
    nwDropEnginePart(folder, name);
    return true;
}

void nwSettleEnginePart(const std::string& path, std::int64_t knownSize) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return;
    }
    const std::string name = path.substr(slash + 1);
    const std::optional<nwEnginePartFolder> folder =
        nwEnginePartFolder::Open(path.substr(0, slash + 1), false);
    if (!folder || name.empty()) {
        return;
    }
    const nwOwnFile own = nwLookAtOwnFile(folder->FolderFd(), name);
    if (own.kind == nwOwnFile::Kind::Foreign) {
        return;
    }
    const nwEnginePart part = nwEnginePart::Read(*folder, name, knownSize);
    if (part.exists && part.vouched > own.size) {
        // A part file that cannot be folded in stays: it may hold the file's own bytes.
        nwFoldEnginePart(*folder, name, part.vouched);
        return;
    }
    nwDropEnginePart(*folder, name);
}
