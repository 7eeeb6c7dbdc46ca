#pragma once

#include "port/network_state.h"
#include "tests/support/hermetic_library.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_home.h"

#include <filesystem>

// What a program of the benchmark that starts the library holds for its life: HOME and the XDG folders in
// a temporary folder (removed at the end), so that the library's log, the installed engine and every file of
// the run stay there; a network that counts as connected, since every download runs on loopback; and the
// engine program built here (LOCAL_ENGINE_PATH) installed in the engine folder, with a loopback server
// serving the engine's update manifest at its version (LOCAL_ENGINE_VERSION), so that a library start finds
// it up to date and launches it.
class LibraryHome {
public:
    LibraryHome();
    ~LibraryHome();
    LibraryHome(const LibraryHome&) = delete;
    LibraryHome& operator=(const LibraryHome&) = delete;

    // The temporary folder, for the files of the run.
    const std::filesystem::path& root() const { return home_.root(); }

private:
    class LoopbackOnlyNetwork : public port::NetworkStateSource {
    public:
        bool isConnected() override { return true; }
    };

    test_support::TempHome home_;
    LoopbackOnlyNetwork network_;
    test_support::LoopbackHttpServer updateServer_;
    test_support::HermeticLibrary hosts_;
};
