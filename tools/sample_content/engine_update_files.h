#pragma once

#include "tools/sample_content/detached_signer.h"

#include <filesystem>
#include <string>

namespace sample_content {

// The engine update that the library fetches from the sample server, written below `out` where the URLs
// put it: the update manifest at the path of `manifestUrl`, and beside it the archive of the engine
// program ("RAZUrezuzorV32.zip", holding `engineProgram` under the engine's file name), the archive's
// digest file ("RAZUrezuzorV32.zip.md4") and its detached signature by `signer` ("RAZUrezuzorV32.zip.p7s",
// which the library checks against its trusted roots before it unpacks anything). The manifest gives the
// program's own version, so a first run installs it and later runs find it up to date. False when the
// program carries no version, the URL is not an http URL with a path, the archive cannot be signed or a
// file cannot be written.
bool writeEngineUpdate(const std::filesystem::path& out, const std::string& manifestUrl,
                       const std::filesystem::path& engineProgram, const SigningIdentity& signer);

// The manifest text: the engine program's entry with the archive, its digest file and the version, and
// the same archive as the archive of every file.
std::string engineManifestText(const std::string& archiveUrl, const std::string& digestUrl,
                               const std::string& version);

} // namespace sample_content
