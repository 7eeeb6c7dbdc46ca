// The downloader as users start it (the default start-up: the real main dialog, message boxes and library),
// started as a real process by the tests, with the library's hosts named by the test that starts it so
// that it reaches nothing but the test's own servers:
//
//   FALMIRE_TEST_UPDATE_MANIFEST_URL  the engine update manifest
//   HIVEMESH_ENGINE_PORT              the engine port (the engine program that the library starts listens
//                                     there as well)
//   FALMIRE_TEST_AGENT_PORT           the agent port
//
// It refuses to start (exit status 2) unless all three are given. The network counts as connected.
#include "app/downloader_app.h"
#include "hivemesh/engine/library_settings.h"
#include "port/network_state.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class ConnectedNetwork final : public port::NetworkStateSource {
public:
    bool isConnected() override { return true; }
};

// The port in the variable `name`; 0 when it is missing or no port number.
std::uint16_t PortFrom(const char* name) {
    const char* text = std::getenv(name);
    const long value = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return value > 0 && value < 65536 ? static_cast<std::uint16_t>(value) : 0;
}

} // namespace

int main(int argc, char** argv) {
    const char* manifestUrl = std::getenv("FALMIRE_TEST_UPDATE_MANIFEST_URL");
    LibrarySettings settings = DefaultLibrarySettings();
    settings.updateManifestUrl = manifestUrl != nullptr ? manifestUrl : "";
    settings.enginePort = PortFrom("HIVEMESH_ENGINE_PORT");
    settings.agentPort = PortFrom("FALMIRE_TEST_AGENT_PORT");
    if (settings.updateManifestUrl.empty() || settings.enginePort == 0 || settings.agentPort == 0) {
        std::fprintf(stderr, "the test names no manifest URL, engine port or agent port\n");
        return 2;
    }
    SetLibrarySettingsForTesting(settings);
    // Static: the library may still ask while the process runs its exit handlers.
    static ConnectedNetwork network;
    port::setNetworkStateSourceForTesting(&network);
    return RunDownloaderApp(argc, argv, DefaultDownloaderAppHooks());
}
