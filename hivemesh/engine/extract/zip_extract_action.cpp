/*
 * Runs the ZIP reader over an in-memory archive. It checks the size and the entry count, opens the
 * target folder, then hands each entry index to ExtractEntry. ExtractEntry makes the folders or a
 * temporary file, lets the reader write into that file's descriptor, then commits the file. The
 * first entry that fails ends the extraction.
 */
#include "hivemesh/engine/extract/zip_extract_action.h"

#include "hivemesh/engine/extract/extract_folder.h"
#include "port/archive/zip_archive_reader.h"

#include <limits>

namespace {

// Unpacks one entry; false when it fails.
bool ExtractEntry(ZipArchiveHandle* archive, std::int32_t index, ExtractFolder& folder) {
    ZipEntryInfo entry;
    // The entry is counted only after the reader has given its information.
    if (ZipGetEntry(archive, index, &entry) != ZIPRES_OK || folder.CountEntry() != ExtractStep::Done)
        return false;
    if ((entry.attributes & ZIP_ATTR_DIRECTORY) != 0)
        return folder.MakeFolders(entry.name) == ExtractStep::Done;
    // The directory's size is a 32-bit field here; one that does not fit counts as too large.
    const std::uint64_t declaredSize = entry.unpackedSize < 0
                                           ? std::numeric_limits<std::uint64_t>::max()
                                           : static_cast<std::uint64_t>(entry.unpackedSize);
    std::unique_ptr<ExtractFile> file;
    if (folder.CreateFile(entry.name, declaredSize, file) != ExtractStep::Done)
        return false;
    // The reader gets the address of a local copy of the descriptor in handle mode, so it writes
    // straight into the temporary file. Commit then measures the result with fstat.
    int fd = file->Fd();
    return ZipExtractEntry(archive, index, &fd, 0, ZIP_MODE_HANDLE) == ZIPRES_OK &&
           file->Commit((entry.attributes & ZIP_ATTR_READONLY) != 0) == ExtractStep::Done;
}

} // namespace

std::uint32_t CGZipExtractAction::Extract(const std::uint8_t* data, std::uint64_t size, const char* folder) {
    if (data == nullptr || size == 0 || folder == nullptr || *folder == '\0')
        return EXTRACT_BAD_ARGUMENTS;
    // The reader takes 32-bit lengths; a larger archive would be read cut short.
    if (size > std::numeric_limits<std::uint32_t>::max())
        return ZIP_EXTRACT_FAILED;
    const ZipArchivePtr archive(ZipOpenMemory(data, static_cast<std::uint32_t>(size)));
    if (!archive)
        return ZIP_EXTRACT_FAILED;
    // Index -1 asks for the archive as a whole, and its `index` field is then used as the number
    // of entries. For example, 3 entries are read as indexes 0, 1 and 2. More entries than the
    // limit fail before the folder is made.
    ZipEntryInfo count;
    if (ZipGetEntry(archive.get(), -1, &count) != ZIPRES_OK ||
        count.index > static_cast<std::int64_t>(m_limits.maxEntries))
        return ZIP_EXTRACT_FAILED;
    ExtractFolder target(folder, m_limits);
    if (!target.IsOpen())
        return ZIP_EXTRACT_FAILED;
    for (std::int32_t index = 0; index < count.index; ++index) {
        if (!ExtractEntry(archive.get(), index, target))
            return ZIP_EXTRACT_FAILED;
    }
    return EXTRACT_OK;
}
