/*
 * Drives libarchive over an in-memory 7z archive. Extract7zFromMemory sets a UTF-8 locale for the
 * thread, opens the target ExtractFolder and the reader, then walks the headers in order.
 * ExtractEntry streams each entry's data into an ExtractFile through one shared 1 MiB buffer. The
 * first code other than SEVEN_ZIP_OK stops the walk, and C7ZipExtractAction passes it through
 * Map7zResult.
 */
#include "hivemesh/engine/extract/seven_zip_extract_action.h"

#include "hivemesh/engine/extract/extract_folder.h"
#include "hivemesh/engine/extract/utf8_thread_locale.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace {

// Entries are copied in pieces of this size.
constexpr std::size_t kCopyBufferSize = 1024 * 1024;

// This frees the reader on every return, since each failure leaves the header loop directly.
struct ArchiveReadFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReadFree>;

// FileFailed and any value outside the enum both end as the file error code.
std::uint32_t FromStep(ExtractStep step) {
    switch (step) {
    case ExtractStep::Done:
        return SEVEN_ZIP_OK;
    case ExtractStep::Refused:
        return SEVEN_ZIP_REFUSED;
    case ExtractStep::FileFailed:
        break;
    }
    return SEVEN_ZIP_FILE_ERROR;
}

// A failed read of libarchive as one of our codes. The 7z reader reports a checksum mismatch as a warning;
// it counts as a failure like any other.
std::uint32_t FromReadFailure(archive* reader, long long result) {
    if (result == ARCHIVE_WARN)
        return SEVEN_ZIP_CRC_ERROR;
    // A failed allocation is reported like an archive that cannot be opened, and any other read
    // failure like data that cannot be decoded.
    return archive_errno(reader) == ENOMEM ? SEVEN_ZIP_OPEN_FAILED : SEVEN_ZIP_DATA_ERROR;
}

// Unpacks the entry that the reader stands on.
std::uint32_t ExtractEntry(archive* reader, archive_entry* entry, ExtractFolder& folder,
                           std::vector<char>& buffer) {
    // The entry is counted before its type is looked at, so folder entries use up the entry limit
    // too.
    if (folder.CountEntry() != ExtractStep::Done)
        return SEVEN_ZIP_REFUSED;
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFDIR)
        return SEVEN_ZIP_OK;
    // Hard links, entries without a name and any type other than a regular file are refused rather
    // than skipped, which ends the whole extraction.
    if (type != AE_IFREG || archive_entry_hardlink(entry) != nullptr ||
        archive_entry_pathname(entry) == nullptr)
        return SEVEN_ZIP_REFUSED;
    if (archive_entry_is_encrypted(entry))
        return SEVEN_ZIP_UNSUPPORTED;

    // This stays empty when the archive gives no size. Then only the running checks of Append and
    // Commit apply.
    std::optional<std::uint64_t> declaredSize;
    if (archive_entry_size_is_set(entry))
        declaredSize = static_cast<std::uint64_t>(archive_entry_size(entry));
    std::unique_ptr<ExtractFile> file;
    if (const ExtractStep made = folder.CreateFile(archive_entry_pathname(entry), declaredSize, file);
        made != ExtractStep::Done)
        return FromStep(made);
    for (;;) {
        // A result of 0 ends the entry's data, and a negative one is a read failure. Each piece is
        // at most the buffer's size.
        const la_ssize_t got = archive_read_data(reader, buffer.data(), buffer.size());
        if (got == 0)
            break;
        if (got < 0)
            return FromReadFailure(reader, got);
        if (const ExtractStep written = file->Append(buffer.data(), static_cast<std::size_t>(got));
            written != ExtractStep::Done)
            return FromStep(written);
    }
    // The file is read-only when the owner's write bit is clear: a permission of 0444 gives
    // read-only, and 0644 does not.
    return FromStep(file->Commit((archive_entry_perm(entry) & S_IWUSR) == 0));
}

} // namespace

std::uint32_t Extract7zFromMemory(const std::string& folder, const std::uint8_t* data, std::uint64_t size,
                                  const ArchiveLimits& limits) {
    // This is declared first so that it is destroyed last. The locale then stays in effect until
    // after the reader and the target folder are gone.
    const Utf8ThreadLocale utf8Names;
    ExtractFolder target(folder, limits);
    if (!target.IsOpen())
        return SEVEN_ZIP_FILE_ERROR;
    const ArchiveReader reader(archive_read_new());
    if (!reader || archive_read_support_format_7zip(reader.get()) != ARCHIVE_OK ||
        archive_read_open_memory(reader.get(), data, static_cast<std::size_t>(size)) != ARCHIVE_OK)
        return SEVEN_ZIP_OPEN_FAILED;

    std::vector<char> buffer(kCopyBufferSize);
    for (bool first = true;; first = false) {
        archive_entry* entry = nullptr;
        const int next = archive_read_next_header(reader.get(), &entry);
        if (next == ARCHIVE_EOF)
            return SEVEN_ZIP_OK;
        // A warning here is a name that does not decode. Otherwise the first header fails when the bytes
        // are no 7z archive, and a later one when the archive is damaged.
        if (next == ARCHIVE_WARN)
            return SEVEN_ZIP_REFUSED;
        if (next != ARCHIVE_OK)
            return first ? SEVEN_ZIP_OPEN_FAILED : SEVEN_ZIP_DATA_ERROR;
        if (const std::uint32_t result = ExtractEntry(reader.get(), entry, target, buffer);
            result != SEVEN_ZIP_OK)
            return result;
    }
}

std::uint32_t Map7zResult(std::uint32_t code) {
    // For example, 16 (refused) and 11 (file error) both become 1, which the update then maps to a
    // failure.
    return code <= 5 ? code : 1;
}

std::uint32_t C7ZipExtractAction::Extract(const std::uint8_t* data, std::uint64_t size, const char* folder) {
    // These checks run before ExtractFolder is made, so bad arguments create no folder.
    if (data == nullptr || size == 0 || folder == nullptr || *folder == '\0')
        return EXTRACT_BAD_ARGUMENTS;
    return Map7zResult(Extract7zFromMemory(folder, data, size, m_limits));
}
