/*
 * Decides whether an update archive may be unpacked over the engine program. It unpacks the
 * archive once into a private folder made in `folder` and compares the version of the file that
 * would land at `enginePath` with the announced one. The private folder's scope ends at every
 * return below.
 */
#include "hivemesh/engine/update/archive_version_check.h"

#include "hivemesh/engine/extract/archive_extraction.h"
#include "hivemesh/engine/update/engine_version.h"
#include "hivemesh/engine/update/private_unpack_folder.h"
#include "hivemesh/engine/update/update_result.h"
#include "hivemesh/transport/platform/ut_log.h"

#include <filesystem>
#include <system_error>

std::uint32_t CheckArchiveEngineVersion(std::uint32_t kind, const std::uint8_t* data, std::uint64_t size,
                                        const std::string& folder, const std::string& enginePath,
                                        const std::string& announcedVersion, const ArchiveLimits& limits) {
    // With folder "/app/", enginePath "/app/bin/engine" passes, leaving "bin/engine";
    // "/opt/engine" or "/app/" itself cannot be replaced by the archive.
    if (folder.empty() || enginePath.size() <= folder.size() ||
        enginePath.compare(0, folder.size(), folder) != 0)
        return UPDATE_RESULT_DONE; // the archive cannot replace the engine program
    const PrivateUnpackFolder unpacked(folder);
    if (unpacked.Path().empty())
        return UPDATE_RESULT_EXTRACT_FAILED;
    const std::uint32_t extracted = ExtractArchive(kind, data, size, unpacked.Path(), limits);
    // Only the failure result stops the check; any other extraction result goes on to look for the
    // program.
    if (extracted == UPDATE_RESULT_EXTRACT_FAILED)
        return extracted;
    // The same relative path below the private folder: unpacked.Path() followed by "bin/engine" in
    // the example above.
    const std::string program = unpacked.Path() + enginePath.substr(folder.size());
    std::error_code error;
    // symlink_status does not follow links, so a link entry counts as present and is
    // version-checked; a status that cannot be read counts as absent.
    if (!std::filesystem::exists(std::filesystem::symlink_status(program, error)))
        return UPDATE_RESULT_DONE;
    std::string version;
    // A version that cannot be read is refused like a different one; the comparison is exact text.
    if (!GetFileVersionString(program, version) || version != announcedVersion) {
        ut_LogPrintf("[SDK]CheckArchiveEngineVersion() - Archive refused: its engine program carries version "
                     "\"%s\", the manifest announced \"%s\".",
                     version.c_str(), announcedVersion.c_str());
        return UPDATE_RESULT_VERSION_REFUSED;
    }
    return UPDATE_RESULT_DONE;
}
