/*
 * Keeps a test's library away from its built-in hosts. The constructor points the manifest URL and
 * both ports at a port held closed. Apply puts settings in force and copies their engine port into
 * HIVEMESH_ENGINE_PORT. BuiltInHostsIn compares settings and that variable with
 * DefaultLibrarySettings to list whatever still reaches a built-in host.
 */
#include "tests/support/hermetic_library.h"

#include <cstdlib>

namespace test_support {

namespace {

constexpr char kEnginePortVariable[] = "HIVEMESH_ENGINE_PORT";

// "scheme://host:port" of a URL: everything before the path.
std::string Origin(const std::string& url) {
    const std::size_t authority = url.find("://");
    if (authority == std::string::npos) {
        return url;
    }
    return url.substr(0, url.find('/', authority + 3));
}

// The library's built-in ports: a port held for a test is never one of them, or the test would count as
// reaching a built-in host.
std::vector<std::uint16_t> BuiltInPorts() {
    const LibrarySettings builtIn = DefaultLibrarySettings();
    return {builtIn.enginePort, builtIn.agentPort};
}

} // namespace

// Both held ports are picked away from the built-in engine and agent ports.
HermeticLibrary::HermeticLibrary() : closed_(BuiltInPorts()), enginePort_(BuiltInPorts()) {
    LibrarySettings settings = DefaultLibrarySettings();
    settings.updateManifestUrl = closed_.url("/updater.xml");
    settings.enginePort = closed_.port();
    settings.agentPort = closed_.port();
    Apply(settings);
}

HermeticLibrary::~HermeticLibrary() {
    SetLibrarySettingsForTesting(DefaultLibrarySettings());
    unsetenv(kEnginePortVariable);
}

LibrarySettings HermeticLibrary::Settings() const {
    return GetLibrarySettings();
}

void HermeticLibrary::Apply(const LibrarySettings& settings) {
    SetLibrarySettingsForTesting(settings);
    // The last argument 1 overwrites a value left by an earlier test.
    setenv(kEnginePortVariable, std::to_string(settings.enginePort).c_str(), 1);
}

std::vector<std::string> BuiltInHostsIn(const LibrarySettings& settings) {
    const LibrarySettings builtIn = DefaultLibrarySettings();
    std::vector<std::string> found;
    if (Origin(settings.updateManifestUrl) == Origin(builtIn.updateManifestUrl)) {
        found.push_back("the update manifest URL " + settings.updateManifestUrl);
    }
    if (settings.enginePort == builtIn.enginePort) {
        found.push_back("the engine port " + std::to_string(settings.enginePort));
    }
    if (settings.agentPort == builtIn.agentPort) {
        found.push_back("the agent port " + std::to_string(settings.agentPort));
    }
    const char* variable = std::getenv(kEnginePortVariable);
    // The variable is compared with the settings' port as text, so a missing variable, or "08080"
    // for port 8080, is listed.
    if (variable == nullptr || variable != std::to_string(settings.enginePort)) {
        found.push_back(std::string("an engine program listening on ") +
                        (variable == nullptr ? "its built-in port" : std::string("port ") + variable) +
                        " (HIVEMESH_ENGINE_PORT)");
    }
    return found;
}

} // namespace test_support
