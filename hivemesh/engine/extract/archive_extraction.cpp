/*
 * Picks the extraction action for an archive's kind, runs it once on the calling thread and turns
 * its code into an engine update result.
 */
#include "hivemesh/engine/extract/archive_extraction.h"

#include "hivemesh/engine/extract/seven_zip_extract_action.h"
#include "hivemesh/engine/extract/zip_extract_action.h"

#include <memory>

// For example, a ZIP failure (4) gives 5 and bad arguments (3) give 5. A 7z code 5 gives 6, which
// is counted as done.
std::uint32_t MapExtractResult(std::uint32_t code) {
    if (code >= 1 && code <= 4)
        return EXTRACT_UPDATE_FAILED;
    if (code == 5)
        return EXTRACT_UPDATE_PARTIAL;
    return EXTRACT_UPDATE_DONE;
}

std::uint32_t ExtractArchive(std::uint32_t kind, const std::uint8_t* data, std::uint64_t size,
                             const std::string& folder, const ArchiveLimits& limits) {
    std::unique_ptr<IExtractAction> action;
    if (kind == ARCHIVE_KIND_7Z)
        action = std::make_unique<C7ZipExtractAction>(limits);
    else if (kind == ARCHIVE_KIND_ZIP)
        action = std::make_unique<CGZipExtractAction>(limits);
    else
        return EXTRACT_UPDATE_FAILED;
    return MapExtractResult(action->Extract(data, size, folder.c_str()));
}
