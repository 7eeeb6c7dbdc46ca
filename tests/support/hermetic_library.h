#pragma once

#include "hivemesh/engine/library_settings.h"
#include "tests/support/closed_port.h"

#include <chrono>
#include <string>
#include <vector>

namespace test_support {

// A time-out of the library that no test waits out: a request under it ends only when it is cancelled or
// its server moves.
inline constexpr std::chrono::hours kTimeOutNoTestWaitsOut{1};

// The hosts of a library that a test starts, all of the test's own. From construction the update manifest
// URL, the engine port and the agent port name a loopback port that this object holds closed: the
// library's manifest request and engine connection are refused at once and its agent reports reach
// nobody. A test names its own servers through Apply. An engine program that the library starts listens on
// the engine port of the settings (HIVEMESH_ENGINE_PORT, passed on in the library's environment), never on
// its built-in one. Every test that starts the library keeps one from before the start until after the
// stop; the test programs fail a start that would reach a built-in host (see BuiltInHostsIn and
// test_main.cpp). The destructor puts the built-in settings back and unsets the port variable.
class HermeticLibrary {
public:
    HermeticLibrary();
    ~HermeticLibrary();
    HermeticLibrary(const HermeticLibrary&) = delete;
    HermeticLibrary& operator=(const HermeticLibrary&) = delete;

    // The settings in force, to change and Apply (time-outs, caps, the test's own servers).
    LibrarySettings Settings() const;
    // Puts `settings` in force; the engine program's port variable follows their engine port.
    void Apply(const LibrarySettings& settings);
    // The port held closed, where every host points until the test names another.
    const ClosedPort& Closed() const { return closed_; }
    // A port kept for an engine program that the test installs (InstallEngineRoad): free for it to listen
    // on, and for nothing else, for the test's life.
    std::uint16_t EnginePortToListenOn() const { return enginePort_.port(); }

private:
    ClosedPort closed_;
    ReservedPort enginePort_;
};

// What in `settings` (and in the engine program's port variable) still reaches a built-in host, one text
// each: the update manifest URL's scheme, host and port; the engine port; the agent port; an engine port
// variable that is missing or names another port than the settings. Empty when a started library would
// reach only hosts of the test's own.
std::vector<std::string> BuiltInHostsIn(const LibrarySettings& settings);

} // namespace test_support
