#pragma once

#include "tests/support/hermetic_library.h"
#include "tests/support/loopback_http_server.h"

#include <cstdint>
#include <string>

namespace test_support {

// Where the library fetches the engine's update manifest from, on a loopback server.
inline constexpr char kEngineManifestPath[] = "/tesvar/razurezuzor/update/v3_32/_360_razurezuzor_updater.xml";

// Readies the engine road for a library started after it, in the current HOME: the engine program at
// `programPath` copied into the engine folder; `server` serving an update manifest that names `version`,
// so that the launch finds nothing to update and starts the installed program; a free engine port; both
// applied to `hosts` (so that the engine's environment names the port as well); an idle exit long enough
// for a slow start; and the engine's test mode `engineScript` (HIVEMESH_ENGINE_TEST; empty for none),
// which only the engine's test build reads: give that build as `programPath` with a script. Returns the
// engine port. Aborts when the program cannot be copied.
std::uint16_t InstallEngineRoad(HermeticLibrary& hosts, LoopbackHttpServer& server,
                                const std::string& programPath, const std::string& version,
                                const std::string& engineScript = {});

} // namespace test_support
