#pragma once

// The library's hosts as a test names them in the environment of a program it starts, so that the program
// reaches nothing but the test's own servers:
//
//   FALMIRE_TEST_UPDATE_MANIFEST_URL  the engine update manifest
//   HIVEMESH_ENGINE_PORT              the engine port (the engine program that the library starts listens
//                                     there as well)
//   FALMIRE_TEST_AGENT_PORT           the agent port
#include "hivemesh/engine/library_settings.h"
#include "port/network_state.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace app_test {

// The port in the variable `name`; 0 when it is missing or no port number.
inline std::uint16_t PortFromEnvironment(const char* name) {
    const char* text = std::getenv(name);
    const long value = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return value > 0 && value < 65536 ? static_cast<std::uint16_t>(value) : 0;
}

// Puts the three hosts of the environment in force for the library started next, and counts the network
// as connected. False, with a line on standard error, when one of them is missing.
inline bool ApplyLibraryHostsFromEnvironment() {
    const char* manifestUrl = std::getenv("FALMIRE_TEST_UPDATE_MANIFEST_URL");
    LibrarySettings settings = DefaultLibrarySettings();
    settings.updateManifestUrl = manifestUrl != nullptr ? manifestUrl : "";
    settings.enginePort = PortFromEnvironment("HIVEMESH_ENGINE_PORT");
    settings.agentPort = PortFromEnvironment("FALMIRE_TEST_AGENT_PORT");
    if (settings.updateManifestUrl.empty() || settings.enginePort == 0 || settings.agentPort == 0) {
        std::fprintf(stderr, "the test names no manifest URL, engine port or agent port\n");
        return false;
    }
    SetLibrarySettingsForTesting(settings);

    class ConnectedNetwork final : public port::NetworkStateSource {
    public:
        bool isConnected() override { return true; }
    };
    // Static: the library may still ask while the process runs its exit handlers.
    static ConnectedNetwork network;
    port::setNetworkStateSourceForTesting(&network);
    return true;
}

} // namespace app_test
