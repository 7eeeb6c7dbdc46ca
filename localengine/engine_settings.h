#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// What the engine program is told at start. It is started without arguments (the library's launch gives
// none), so every setting comes from the environment; a command-line option of the same meaning wins over
// it, for runs by hand:
//
//   HIVEMESH_ENGINE_PORT=<n>          --port=<n>          the port on 127.0.0.1 (38006)
//   HIVEMESH_ENGINE_IDLE_EXIT_MS=<n>  --idle-exit-ms=<n>  exit after this long without a client (120000)
//   HIVEMESH_ENGINE_CLIENT_GIVE_WAY_MS=<n>  --client-give-way-ms=<n>
//                                     a connection that has sent no whole frame for this long gives way to
//                                     a new one while the engine serves as many as it may (30000;
//                                     client_give_way.h)
//   HIVEMESH_ENGINE_TEST=<script>     --test=<script>     test mode: scripted failures (test_script.h)
//
// The test mode exists only in the test build of the program (EngineBuild::TestMode), which tests install
// in place of the real one. The program that the library installs and starts is the normal build: it never
// reads the test setting (the library passes its own environment on to the engine, and whatever set it
// there would script the engine's failures) and knows no --test option.
enum class EngineBuild {
    Normal,
    TestMode,
};

struct EngineSettings {
    std::uint16_t port = 38006;
    std::chrono::milliseconds idleExit{120000};
    std::chrono::milliseconds clientGiveWay{30000};
    std::string testScript; // empty: no test mode
};

// Reads the environment, then the arguments, as the build knows them. False with `error` set for a value
// that is not a number in its range or an unknown option.
bool ReadEngineSettings(EngineBuild build, int argc, char** argv, EngineSettings& settings,
                        std::string& error);
