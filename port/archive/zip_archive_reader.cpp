/*
 * Reads zip archives through minizip from a caller's descriptor, a path or a memory block, behind
 * C-style handle functions that each store their result in g_nZipLastResult. CZipArchiveReader
 * wraps one unzFile over a ZipStream and tracks where minizip stands in the central directory, so
 * forward access steps on while going back restarts from the first entry. It caches the last entry
 * record read and counts every unpacked byte against an ArchiveBudget fixed when the reader is
 * made. Memory extraction goes piece by piece over several calls with the entry kept open, while
 * file extraction copies a whole entry in one call and sets its times.
 */
#include "port/archive/zip_archive_reader.h"

#include "port/archive/archive_limits.h"
#include "port/archive/zip_directory_capacity.h"
#include "port/archive/zip_entry_fields.h"
#include "port/archive/zip_stream.h"
#include "port/archive/zip_target_file.h"
#include "port/write_all.h"

#include <fcntl.h>
#include <limits>
#include <minizip/unzip.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The result of the latest call through the handle functions, stored by Keep; with several threads
// it holds whichever call stored last.
std::atomic<std::uint32_t> g_nZipLastResult{ZIPRES_OK};

namespace {

// Size of the copy buffer for CopyEntryTo, which allocates it on first use and keeps it in
// m_buffer.
constexpr std::size_t kExtractBufferSize = 16384;
// Bit 0 of an entry's general purpose flag, which the zip format uses to mark an encrypted entry.
constexpr std::uint16_t kEncryptedFlag = 1;

// Falls back to "./" when getcwd fails, for example for a path longer than the buffer, and always
// ends the folder with a separator so an entry name can follow it directly.
std::string CurrentFolder() {
    std::vector<char> buffer(4096);
    if (getcwd(buffer.data(), buffer.size()) == nullptr)
        return "./";
    std::string folder = buffer.data();
    if (folder.empty() || (folder.back() != '/' && folder.back() != '\\'))
        folder += '/';
    return folder;
}

// A damaged local header (UNZ_BADZIPFILE) maps to ZIPRES_CORRUPT; every other failure maps to
// ZIPRES_READ.
std::uint32_t OpenEntryResult(int minizipResult) {
    if (minizipResult == UNZ_OK)
        return ZIPRES_OK;
    return minizipResult == UNZ_BADZIPFILE ? ZIPRES_CORRUPT : ZIPRES_READ;
}

// FILETIME to the timespec of the Unix epoch.
timespec ToTimespec(std::uint64_t fileTime) {
    // FILETIME counts 100-nanosecond steps. For example, 15,000,000 steps after the epoch give 1 s
    // and 500,000,000 ns. A time before 1970 gives negative steps, and the division truncates
    // toward zero: -5 steps give 0 s and -500 ns, which the fix-up below turns into -1 s and
    // 999,999,500 ns.
    const auto steps = static_cast<std::int64_t>(fileTime - UnixTimeToFileTime(0));
    timespec time{};
    time.tv_sec = static_cast<time_t>(steps / 10000000);
    time.tv_nsec = static_cast<long>((steps % 10000000) * 100);
    if (time.tv_nsec < 0) {
        time.tv_nsec += 1000000000L;
        time.tv_sec -= 1;
    }
    return time;
}

} // namespace

// One open archive at a time. It is not copyable because it owns the unzFile and the stream that
// minizip reads through, and destruction closes both.
class CZipArchiveReader {
public:
    CZipArchiveReader() = default;
    CZipArchiveReader(const CZipArchiveReader&) = delete;
    CZipArchiveReader& operator=(const CZipArchiveReader&) = delete;
    ~CZipArchiveReader() { Close(); }

    std::uint32_t Open(const void* source, std::uint32_t length, std::uint32_t mode, const char* password);
    std::uint32_t GetEntry(std::int32_t index, ZipEntryInfo& out);
    std::uint32_t Extract(std::int32_t index, void* target, std::uint32_t length, std::uint32_t mode);
    std::uint32_t Close();

private:
    std::uint32_t CheckEntryCount();
    std::uint32_t MoveTo(std::int32_t index);
    std::uint32_t ReadEntryRecord(std::int32_t index, ZipEntryInfo& out);
    std::uint32_t OpenEntryData();
    // Reads the next piece of the open entry into `buffer` and counts it against the budget: ZIPRES_INFLATE
    // for damaged data, ZIPRES_REFUSED when the piece would pass the cap.
    std::uint32_t ReadEntryData(void* buffer, std::uint32_t size, int& got);
    void CloseCurrentEntry();
    std::uint32_t ExtractToMemory(std::int32_t index, void* target, std::uint32_t length);
    std::uint32_t ExtractToFile(std::int32_t index, void* target, std::uint32_t mode);
    std::uint32_t CopyEntryTo(int fd, const ZipEntryInfo& entry);

    unzFile m_archive = nullptr;
    // The entry left open by ExtractToMemory between calls, or -1 when no entry is open.
    std::int32_t m_currentEntry = -1;
    ZipEntryInfo m_cachedEntry;
    // Index of the record kept in m_cachedEntry; -1 means the cache holds nothing.
    std::int32_t m_cachedIndex = -1;
    std::optional<std::string> m_password;
    std::vector<std::uint8_t> m_buffer;
    std::string m_baseFolder;
    // Must outlive m_archive, because minizip reads through it; Close therefore closes the archive
    // before resetting it.
    std::unique_ptr<ZipStream> m_stream;
    std::int32_t m_entryCount = 0;
    std::int32_t m_minizipIndex = 0; // the entry minizip stands on
    std::int32_t m_walkEnd = 0;      // the first entry the directory walk cannot reach
    ArchiveBudget m_budget;          // under the limits in force when the reader was made
};

// Refuses a reader that is already open. ZIP_MODE_HANDLE reads the caller's descriptor from its
// current offset and needs it to be seekable, while ZIP_MODE_FILE opens the path itself, marks the
// descriptor to be closed at the end and accepts an unseekable one from offset 0. Memory mode
// keeps only the pointer, so the block must stay valid while the reader reads.
std::uint32_t CZipArchiveReader::Open(const void* source, std::uint32_t length, std::uint32_t mode,
                                      const char* password) {
    if (m_archive != nullptr || m_currentEntry != -1)
        return ZIPRES_ALREADY_OPEN;
    m_baseFolder = CurrentFolder();
    auto stream = std::make_unique<ZipStream>();
    switch (mode) {
    case ZIP_MODE_HANDLE: {
        stream->fd = *static_cast<const int*>(source);
        const off_t at = lseek(stream->fd, 0, SEEK_CUR);
        if (at < 0)
            return ZIPRES_SEEK;
        stream->isHandle = true;
        stream->canSeek = true;
        stream->initialOffset = static_cast<std::uint64_t>(at);
        break;
    }
    case ZIP_MODE_FILE: {
        const int fd = open(static_cast<const char*>(source), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return ZIPRES_OPEN;
        stream->fd = fd;
        stream->closeAtEnd = true;
        stream->isHandle = true;
        const off_t at = lseek(fd, 0, SEEK_CUR);
        stream->canSeek = at >= 0;
        stream->initialOffset = at < 0 ? 0 : static_cast<std::uint64_t>(at);
        break;
    }
    case ZIP_MODE_MEMORY:
        stream->data = static_cast<const std::uint8_t*>(source);
        stream->length = length;
        break;
    default:
        return ZIPRES_ARGS;
    }
    zlib_filefunc64_def functions{};
    FillZipStreamFunctions(functions);
    m_archive = unzOpen2_64(stream.get(), &functions);
    if (m_archive == nullptr)
        return ZIPRES_OPEN;
    m_stream = std::move(stream);
    // The count is checked before anything else is kept; a refused archive is closed at once, so
    // no handle to it is ever returned.
    if (const std::uint32_t counted = CheckEntryCount(); counted != ZIPRES_OK) {
        Close();
        return counted;
    }
    m_minizipIndex = 0;
    if (password != nullptr)
        m_password = password;
    return ZIPRES_OK;
}

// The directory's total can claim more entries than it holds. A count larger than
// ZipDirectoryCapacity allows for the stream is taken as damage (ZIPRES_OPEN); a count above int32
// or above the budget's maxEntries, such as 5000 against 4096, gives ZIPRES_REFUSED.
std::uint32_t CZipArchiveReader::CheckEntryCount() {
    unz_global_info64 info{};
    if (unzGetGlobalInfo64(m_archive, &info) != UNZ_OK || info.number_entry > ZipDirectoryCapacity(*m_stream))
        return ZIPRES_OPEN;
    if (info.number_entry > std::numeric_limits<std::int32_t>::max() ||
        !m_budget.AllowsEntries(info.number_entry))
        return ZIPRES_REFUSED;
    m_entryCount = static_cast<std::int32_t>(info.number_entry);
    m_walkEnd = m_entryCount;
    return ZIPRES_OK;
}

// minizip walks the directory forward only. Standing on entry 5, a request for 3 restarts at 0 and
// steps three times, while a request for 7 steps twice. If the step from k to k+1 fails, m_walkEnd
// becomes k+1: later requests at or past k+1 fail at once, and any earlier index restarts from the
// first entry.
std::uint32_t CZipArchiveReader::MoveTo(std::int32_t index) {
    if (index >= m_walkEnd)
        return ZIPRES_READ;
    if (index < m_minizipIndex) {
        if (unzGoToFirstFile(m_archive) != UNZ_OK) {
            // A failed restart leaves no entry reachable, so every later request fails.
            m_walkEnd = 0;
            return ZIPRES_READ;
        }
        m_minizipIndex = 0;
    }
    while (m_minizipIndex < index) {
        // Each directory record gives the position of the next one: past a broken record no later entry
        // can be found, and minizip no longer stands on any entry.
        if (unzGoToNextFile(m_archive) != UNZ_OK) {
            m_walkEnd = m_minizipIndex + 1;
            m_minizipIndex = m_walkEnd;
            return ZIPRES_READ;
        }
        ++m_minizipIndex;
    }
    return ZIPRES_OK;
}

// Only a piecewise memory extraction leaves an entry open between calls; ReadEntryRecord and
// CopyEntryTo close their own entries directly.
void CZipArchiveReader::CloseCurrentEntry() {
    if (m_currentEntry != -1)
        unzCloseCurrentFile(m_archive);
    m_currentEntry = -1;
}

// Index -1 returns a blank record whose index holds the entry count. Any piecewise memory
// extraction is closed first, so continuing it later starts again from its first byte. Only
// records read successfully are cached.
std::uint32_t CZipArchiveReader::GetEntry(std::int32_t index, ZipEntryInfo& out) {
    if (index < -1 || index >= m_entryCount)
        return ZIPRES_ARGS;
    CloseCurrentEntry();
    if (index == m_cachedIndex && index != -1) {
        out = m_cachedEntry;
        return ZIPRES_OK;
    }
    if (index == -1) {
        out = ZipEntryInfo{};
        out.index = m_entryCount;
        return ZIPRES_OK;
    }
    const std::uint32_t result = ReadEntryRecord(index, out);
    if (result == ZIPRES_OK) {
        m_cachedEntry = out;
        m_cachedIndex = index;
    }
    return result;
}

// Names are cut to ZIP_MAX_NAME bytes, and a name with a control character is refused before
// anything else is read.
std::uint32_t CZipArchiveReader::ReadEntryRecord(std::int32_t index, ZipEntryInfo& out) {
    if (const std::uint32_t moved = MoveTo(index); moved != ZIPRES_OK)
        return moved;
    unz_file_info64 info{};
    char name[ZIP_MAX_NAME + 1] = {};
    if (unzGetCurrentFileInfo64(m_archive, &info, name, ZIP_MAX_NAME, nullptr, 0, nullptr, 0) != UNZ_OK)
        return ZIPRES_READ;
    const std::string rawName(name, std::min<std::size_t>(info.size_filename, ZIP_MAX_NAME));
    if (HasZipControlCharacter(rawName))
        return ZIPRES_REFUSED;

    // The local extra field lies after the local header, which must agree with the directory.
    int method = 0;
    int level = 0;
    // The last argument opens the entry raw, without decompressing it, which is enough to reach
    // the local extra field and needs no password.
    if (const std::uint32_t opened = OpenEntryResult(unzOpenCurrentFile2(m_archive, &method, &level, 1));
        opened != ZIPRES_OK)
        return opened;
    // Called with no buffer, this returns the extra field's size; the entry is closed before the
    // checks, so a failing record leaves nothing open.
    const int extraSize = unzGetLocalExtrafield(m_archive, nullptr, 0);
    std::vector<std::uint8_t> extra(extraSize > 0 ? static_cast<std::size_t>(extraSize) : 0);
    const int extraRead =
        extra.empty() ? 0
                      : unzGetLocalExtrafield(m_archive, extra.data(), static_cast<unsigned>(extra.size()));
    unzCloseCurrentFile(m_archive);
    if (extraSize < 0 || extraRead < static_cast<int>(extra.size()))
        return ZIPRES_READ;

    out.index = index;
    out.name = SanitizeZipEntryName(rawName);
    out.attributes = ZipEntryAttributes(static_cast<std::uint32_t>(info.external_fa),
                                        static_cast<std::uint32_t>(info.version));
    out.packedSize = static_cast<std::int32_t>(info.compressed_size);
    out.unpackedSize = static_cast<std::int32_t>(info.uncompressed_size);
    // The DOS time fills all three times; an extended-time field in the local extra data then
    // replaces those times it carries.
    const std::uint64_t dosTime = DosDateTimeToFileTime(static_cast<std::uint32_t>(info.dosDate));
    out.accessTime = dosTime;
    out.creationTime = dosTime;
    out.lastWriteTime = dosTime;
    ApplyZipExtendedTimes(extra.data(), extra.size(), out.lastWriteTime, out.accessTime, out.creationTime);
    return ZIPRES_OK;
}

// Expects minizip to stand on the entry already; unencrypted entries open without a password.
std::uint32_t CZipArchiveReader::OpenEntryData() {
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(m_archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK)
        return ZIPRES_READ;
    if ((info.flag & kEncryptedFlag) == 0)
        return OpenEntryResult(unzOpenCurrentFile(m_archive));
    // An encrypted entry needs the password; the minizip we build on has no decryption and refuses every
    // password as a bad parameter, which is a password failure as well.
    if (!m_password)
        return ZIPRES_PASSWORD;
    const int opened = unzOpenCurrentFilePassword(m_archive, m_password->c_str());
    return opened == UNZ_PARAMERROR ? ZIPRES_PASSWORD : OpenEntryResult(opened);
}

// Bytes are counted only after they are read, so a piece that passes the cap is already in the
// buffer but comes back ZIPRES_REFUSED; neither caller writes or keeps that piece.
std::uint32_t CZipArchiveReader::ReadEntryData(void* buffer, std::uint32_t size, int& got) {
    got = unzReadCurrentFile(m_archive, buffer, size);
    if (got < 0)
        return ZIPRES_INFLATE;
    return m_budget.TakeBytes(static_cast<std::uint64_t>(got)) ? ZIPRES_OK : ZIPRES_REFUSED;
}

std::uint32_t CZipArchiveReader::Extract(std::int32_t index, void* target, std::uint32_t length,
                                         std::uint32_t mode) {
    // For memory mode, length is the size of the caller's buffer for this one call.
    if (target == nullptr || index < 0)
        return ZIPRES_ARGS;
    if (mode == ZIP_MODE_MEMORY)
        return ExtractToMemory(index, target, length);
    if (mode == ZIP_MODE_HANDLE || mode == ZIP_MODE_FILE)
        return ExtractToFile(index, target, mode);
    return ZIPRES_ARGS;
}

// The first call for an index opens the entry, and each call reads up to length bytes into target.
// For example, a 40 KiB entry read with 16 KiB gives MORE, MORE, then OK with the last 8 KiB. A
// later call that gets no bytes closes the entry and returns OK only if it had reached its end and
// closing succeeded.
std::uint32_t CZipArchiveReader::ExtractToMemory(std::int32_t index, void* target, std::uint32_t length) {
    if (index != m_currentEntry) {
        CloseCurrentEntry();
        if (index >= m_entryCount)
            return ZIPRES_ARGS;
        if (const std::uint32_t moved = MoveTo(index); moved != ZIPRES_OK)
            return moved;
        if (const std::uint32_t opened = OpenEntryData(); opened != ZIPRES_OK)
            return opened;
        m_currentEntry = index;
    }
    int got = 0;
    const std::uint32_t read = ReadEntryData(target, length, got);
    // A refused piece also ends the entry, so the next call for that index reopens it from the
    // start.
    if (read == ZIPRES_REFUSED) {
        CloseCurrentEntry();
        return read;
    }
    const bool atEnd = read == ZIPRES_OK && unzeof(m_archive) == 1;
    if (got > 0)
        return atEnd ? ZIPRES_OK : ZIPRES_MORE;
    // A finished entry must also pass its checksum, which minizip tests when the entry closes.
    const int closed = unzCloseCurrentFile(m_archive);
    m_currentEntry = -1;
    return atEnd && closed == UNZ_OK ? ZIPRES_OK : ZIPRES_INFLATE;
}

// Extracts a whole entry in one call. GetEntry supplies the name, attributes and times, but a
// cache hit does not move minizip, hence the separate MoveTo. In handle mode a folder entry writes
// nothing; otherwise folders are made under the target path.
std::uint32_t CZipArchiveReader::ExtractToFile(std::int32_t index, void* target, std::uint32_t mode) {
    CloseCurrentEntry();
    if (index >= m_entryCount)
        return ZIPRES_ARGS;
    ZipEntryInfo entry;
    if (const std::uint32_t read = GetEntry(index, entry); read != ZIPRES_OK)
        return read;
    if (const std::uint32_t moved = MoveTo(index); moved != ZIPRES_OK)
        return moved;

    const bool isFolder = (entry.attributes & ZIP_ATTR_DIRECTORY) != 0;
    if (mode == ZIP_MODE_HANDLE) {
        return isFolder ? ZIPRES_OK : CopyEntryTo(*static_cast<const int*>(target), entry);
    }
    const ZipTargetPath path(static_cast<const char*>(target), entry.name, m_baseFolder);
    if (isFolder)
        return path.MakeFolders() ? ZIPRES_OK : ZIPRES_OPEN;
    const int fd = path.CreateFile((entry.attributes & ZIP_ATTR_READONLY) != 0);
    if (fd < 0)
        return ZIPRES_OPEN;
    const std::uint32_t result = CopyEntryTo(fd, entry);
    // Only the descriptor this call created is closed; in handle mode the caller's descriptor
    // stays open.
    close(fd);
    return result;
}

// Reads and writes piece by piece until minizip reports the entry's end, then sets the access and
// write times. A read of zero bytes before the end counts as damaged data, which keeps the loop
// from spinning forever. After a refused or failed piece, the pieces written earlier stay in the
// target.
std::uint32_t CZipArchiveReader::CopyEntryTo(int fd, const ZipEntryInfo& entry) {
    if (const std::uint32_t opened = OpenEntryData(); opened != ZIPRES_OK)
        return opened;
    if (m_buffer.empty())
        m_buffer.resize(kExtractBufferSize);
    std::uint32_t result = ZIPRES_OK;
    for (;;) {
        int got = 0;
        result = ReadEntryData(m_buffer.data(), static_cast<std::uint32_t>(m_buffer.size()), got);
        if (result != ZIPRES_OK)
            break;
        if (got > 0 && !port::writeAll(fd, m_buffer.data(), static_cast<std::size_t>(got))) {
            result = ZIPRES_WRITE;
            break;
        }
        if (unzeof(m_archive) == 1) {
            const timespec times[2] = {ToTimespec(entry.accessTime), ToTimespec(entry.lastWriteTime)};
            futimens(fd, times);
            break;
        }
        if (got == 0) {
            result = ZIPRES_INFLATE;
            break;
        }
    }
    // minizip tests the entry's checksum when a fully read entry closes.
    const int closed = unzCloseCurrentFile(m_archive);
    if (result == ZIPRES_OK && closed != UNZ_OK)
        result = ZIPRES_INFLATE;
    return result;
}

// Can be called twice, as the destructor does after ZipClose: the second call finds nothing open
// and still returns ZIPRES_OK.
std::uint32_t CZipArchiveReader::Close() {
    CloseCurrentEntry();
    if (m_archive != nullptr)
        unzClose(m_archive);
    m_archive = nullptr;
    m_stream.reset();
    return ZIPRES_OK;
}

namespace {

std::uint32_t Keep(std::uint32_t result) {
    g_nZipLastResult = result;
    return result;
}

// A handle whose kind is not 1 is refused with ZIPRES_HANDLE_KIND.
std::uint32_t CheckHandle(const ZipArchiveHandle* handle) {
    if (handle == nullptr || handle->reader == nullptr)
        return ZIPRES_ARGS;
    return handle->kind == 1 ? ZIPRES_OK : ZIPRES_HANDLE_KIND;
}

} // namespace

ZipArchiveHandle* ZipOpen(const void* source, std::uint32_t length, std::uint32_t mode,
                          const char* password) {
    // A null source is refused before any reader is made; when Open fails, the unique_ptr frees
    // the reader and no handle is returned.
    if (source == nullptr) {
        Keep(ZIPRES_ARGS);
        return nullptr;
    }
    auto reader = std::make_unique<CZipArchiveReader>();
    if (Keep(reader->Open(source, length, mode, password)) != ZIPRES_OK)
        return nullptr;
    auto handle = std::make_unique<ZipArchiveHandle>();
    handle->reader = reader.release();
    return handle.release();
}

ZipArchiveHandle* ZipOpenMemory(const void* data, std::uint32_t length) {
    return ZipOpen(data, length, ZIP_MODE_MEMORY, nullptr);
}

std::uint32_t ZipGetEntry(ZipArchiveHandle* handle, std::int32_t index, ZipEntryInfo* out) {
    if (const std::uint32_t checked = CheckHandle(handle); checked != ZIPRES_OK)
        return Keep(checked);
    if (out == nullptr)
        return Keep(ZIPRES_ARGS);
    // Index, name and unpacked size are blanked first, so a failing call leaves none of them from
    // an earlier call.
    out->index = 0;
    out->name.clear();
    out->unpackedSize = 0;
    return Keep(handle->reader->GetEntry(index, *out));
}

std::uint32_t ZipExtractEntry(ZipArchiveHandle* handle, std::int32_t index, void* target,
                              std::uint32_t length, std::uint32_t mode) {
    if (const std::uint32_t checked = CheckHandle(handle); checked != ZIPRES_OK)
        return Keep(checked);
    return Keep(handle->reader->Extract(index, target, length, mode));
}

std::uint32_t ZipClose(ZipArchiveHandle* handle) {
    if (const std::uint32_t checked = CheckHandle(handle); checked != ZIPRES_OK)
        return Keep(checked);
    // Owning both the handle and the reader frees them on return whatever Close reports, so the
    // handle must not be used again.
    std::unique_ptr<ZipArchiveHandle> owned(handle);
    std::unique_ptr<CZipArchiveReader> reader(owned->reader);
    return Keep(reader->Close());
}
