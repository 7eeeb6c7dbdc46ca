/*
 * Prepares a real engine launch for a library under test. It sets the engine's idle exit and test
 * script in the process environment, points the library settings at a loopback manifest and a
 * fresh engine port, and copies the engine program to the path the library resolves. It then
 * serves a manifest that names the given version.
 */
#include "tests/support/installed_engine.h"

#include "hivemesh/engine/get_path.h"
#include "tests/support/local_engine_process.h"

#include <cstdlib>
#include <filesystem>

namespace test_support {

std::uint16_t InstallEngineRoad(HermeticLibrary& hosts, LoopbackHttpServer& server,
                                const std::string& programPath, const std::string& version,
                                const std::string& engineScript) {
    const std::uint16_t enginePort = hosts.EnginePortToListenOn();
    // These go into the test's own environment, so anything started afterwards inherits them; the
    // final 1 replaces a value left by an earlier call.
    setenv("HIVEMESH_ENGINE_IDLE_EXIT_MS", "60000", 1);
    if (engineScript.empty()) {
        // The variable is unset rather than left alone, so a script from an earlier call in the
        // same process does not reach this launch.
        unsetenv("HIVEMESH_ENGINE_TEST");
    } else {
        setenv("HIVEMESH_ENGINE_TEST", engineScript.c_str(), 1);
    }
    LibrarySettings settings = hosts.Settings();
    settings.updateManifestUrl = server.url(kEngineManifestPath);
    settings.enginePort = enginePort;
    hosts.Apply(settings);

    std::string installed;
    g_GetPath.GetEngineExePath(installed);
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(installed).parent_path(), error);
    // Overwriting lets repeated calls in one HOME install a different build; a failed copy aborts
    // the test program, since nothing after it can work.
    if (!std::filesystem::copy_file(programPath, installed, std::filesystem::copy_options::overwrite_existing,
                                    error)) {
        std::abort();
    }
    // The manifest's URLs point back at this same server, and `version` goes into the attribute as
    // given.
    server.addContent(kEngineManifestPath,
                      "<?xml version=\"1.0\"?>\n<updater>\n  <file>\n    <RAZUrezuzorV32.exe "
                      "url=\"" +
                          server.url("/engine.zip") + "\" hash=\"" + server.url("/engine.zip.md4") +
                          "\" ver=\"" + version + "\"/>\n  </file>\n</updater>\n");
    return enginePort;
}

} // namespace test_support
