/*
 * Writes an archive's entries below one target folder opened once as a descriptor. ExtractFolder
 * makes and opens sub-folders one component at a time relative to that descriptor. Each file
 * starts as an ExtractFile under a random temporary name beside its target. Bytes go in through
 * Append or the raw descriptor. Commit sets the mode, closes the file, renames it into place and
 * only then charges its bytes to the folder's ArchiveBudget. Append and Commit reach that budget
 * through a reference, so they need the folder still alive.
 */
#include "hivemesh/engine/extract/extract_folder.h"

#include "hivemesh/transport/platform/ut_disk.h"
#include "port/archive/zip_entry_fields.h"
#include "port/write_all.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <random>
#include <sys/stat.h>

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;
constexpr mode_t kProgramMode = 0755;
constexpr mode_t kWriteBits = 0222;
// This is how many random temporary names CreateFile tries while each one it picks already exists.
constexpr int kTemporaryNameTries = 16;

constexpr char kElfMagic[] = {0x7f, 'E', 'L', 'F'};

// Whether the file's first bytes make it a program on this system: an ELF image or a "#!" script.
bool IsProgram(int fd) {
    // A short read, such as from a one-byte file, fails the ELF test, while two bytes are enough
    // for a script. pread reads at offset 0 without moving the descriptor's position.
    char head[sizeof kElfMagic] = {};
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    return (got == sizeof head && std::memcmp(head, kElfMagic, sizeof head) == 0) ||
           (got >= 2 && head[0] == '#' && head[1] == '!');
}

} // namespace

ExtractFolder::ExtractFolder(const std::string& path, const ArchiveLimits& limits) : m_budget(limits) {
    // The path is given with a trailing slash. Whether the folder can be used is decided by the
    // open below, not by this call, so an empty path leaves IsOpen false.
    ut_MakeDirectories((path.empty() || path.back() == '/' ? path : path + '/').c_str());
    m_folder = port::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

ExtractStep ExtractFolder::CountEntry() {
    // Every entry takes one from the budget, folder entries and entries refused later included.
    return m_budget.TakeEntry() ? ExtractStep::Done : ExtractStep::Refused;
}

std::optional<std::vector<std::string>> ExtractFolder::SafeParts(const std::string& entryName) {
    const std::string name = SanitizeZipEntryName(entryName);
    std::vector<std::string> parts;
    std::size_t start = 0;
    // For example, a reduced "a/b/c.txt" gives "a", "b" and "c.txt", and "a/b/" gives "a" and "b"
    // because the loop stops when start reaches the end. One refused part refuses the whole name.
    while (start < name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        parts.push_back(name.substr(start, end - start));
        if (!IsSafeZipPathPart(parts.back()))
            return std::nullopt;
        start = end + 1;
    }
    return parts;
}

port::UniqueFd ExtractFolder::OpenSubFolder(const std::vector<std::string>& parts, std::size_t count) const {
    // The walk starts from a duplicate, so replacing `folder` at each step never touches m_folder.
    // With count 0 the duplicate of the target itself is returned.
    port::UniqueFd folder(::fcntl(m_folder.get(), F_DUPFD_CLOEXEC, 0));
    for (std::size_t i = 0; i < count && folder.valid(); ++i) {
        ::mkdirat(folder.get(), parts[i].c_str(), kFolderMode);
        folder = port::UniqueFd(
            ::openat(folder.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return folder;
}

ExtractStep ExtractFolder::MakeFolders(const std::string& entryName) {
    const auto parts = SafeParts(entryName);
    if (!parts)
        return ExtractStep::Refused;
    // Opening every component makes the missing ones. An empty list opens the target itself, which
    // gives Done.
    return OpenSubFolder(*parts, parts->size()).valid() ? ExtractStep::Done : ExtractStep::FileFailed;
}

ExtractStep ExtractFolder::CreateFile(const std::string& entryName, std::optional<std::uint64_t> declaredSize,
                                      std::unique_ptr<ExtractFile>& out) {
    const auto parts = SafeParts(entryName);
    // An empty list leaves no file name, so it is refused. The declared size is checked before any
    // folder is made.
    if (!parts || parts->empty() || (declaredSize && !m_budget.Fits(*declaredSize)))
        return ExtractStep::Refused;
    port::UniqueFd folder = OpenSubFolder(*parts, parts->size() - 1);
    if (!folder.valid())
        return ExtractStep::FileFailed;
    std::random_device random;
    // O_EXCL makes creation fail on any existing name, a link included, so the temporary file is
    // always new. Only EEXIST leads to another name; any other error gives FileFailed at once.
    // Mode 0600 holds until Commit sets the final mode.
    for (int attempt = 0; attempt < kTemporaryNameTries; ++attempt) {
        const std::string temporaryName = ".hm-extract-" + std::to_string(random());
        port::UniqueFd file(::openat(folder.get(), temporaryName.c_str(),
                                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.valid()) {
            out = std::make_unique<ExtractFile>(*this, std::move(folder), temporaryName, parts->back(),
                                                std::move(file));
            return ExtractStep::Done;
        }
        if (errno != EEXIST)
            break;
    }
    return ExtractStep::FileFailed;
}

ExtractFile::ExtractFile(ExtractFolder& owner, port::UniqueFd folder, std::string temporaryName,
                         std::string name, port::UniqueFd file)
    : m_owner(owner), m_folder(std::move(folder)), m_temporaryName(std::move(temporaryName)),
      m_name(std::move(name)), m_file(std::move(file)) {}

ExtractFile::~ExtractFile() {
    // Only the temporary name is removed, so after a successful rename the target keeps its bytes.
    if (!m_committed)
        ::unlinkat(m_folder.get(), m_temporaryName.c_str(), 0);
}

ExtractStep ExtractFile::Append(const void* data, std::size_t size) {
    // This checks the file's own running total against what the budget leaves. For example, with
    // 100 bytes left, 60 written and 50 more offered, 110 does not fit and nothing of the 50 is
    // written.
    if (!m_owner.m_budget.Fits(m_written + size))
        return ExtractStep::Refused;
    if (!port::writeAll(m_file.get(), data, size))
        return ExtractStep::FileFailed;
    // m_written grows only after a complete write.
    m_written += size;
    return ExtractStep::Done;
}

ExtractStep ExtractFile::Commit(bool readOnly) {
    // The size comes from fstat rather than m_written because the ZIP reader writes through Fd()
    // and never calls Append.
    struct stat status {};
    if (::fstat(m_file.get(), &status) != 0)
        return ExtractStep::FileFailed;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (!m_owner.m_budget.Fits(size))
        return ExtractStep::Refused;
    // Read-only takes every write bit away: 0755 becomes 0555 and 0644 becomes 0444.
    mode_t mode = IsProgram(m_file.get()) ? kProgramMode : kFileMode;
    if (readOnly)
        mode &= ~kWriteBits;
    // release hands the descriptor to close so that close's result can be checked. From here on
    // m_file is closed even if the rename fails, and the destructor still removes the temporary
    // name.
    if (::fchmod(m_file.get(), mode) != 0 || ::close(m_file.release()) != 0)
        return ExtractStep::FileFailed;
    if (::renameat(m_folder.get(), m_temporaryName.c_str(), m_folder.get(), m_name.c_str()) != 0)
        return ExtractStep::FileFailed;
    // Bytes are charged only once the file is in place, so a refused or failed file costs the
    // budget nothing.
    m_committed = true;
    m_owner.m_budget.TakeBytes(size);
    return ExtractStep::Done;
}
