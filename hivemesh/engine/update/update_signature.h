#pragma once

#include <cstdint>
#include <vector>

// Whether an engine update archive comes from our publisher: `signature` is its detached CMS signature (as
// the update file fetched it beside the archive), made over exactly the `size` bytes at `archive` by a
// code-signing certificate that chains to a root of the library's trusted update roots
// (LibrarySettings::updateTrustedRoots). The block digest is fetched from the same server as the archive,
// so it tells only that the archive arrived whole; this tells who made it. Logs why an archive is refused.
// Checked before anything of the archive is unpacked.
bool IsPublishersUpdateArchive(const std::vector<std::uint8_t>& signature, const std::uint8_t* archive,
                               std::uint64_t size);
