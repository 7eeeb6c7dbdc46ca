#pragma once

#include "tests/support/closed_port.h"
#include "tests/support/spawned_program.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// A value of the process's /proc/<pid>/status in KiB ("VmHWM", "VmRSS"); 0 when there is none.
std::uint64_t StatusKib(int pid, const std::string& key);

// A free port on 127.0.0.1 for a program under test to listen on (the kernel's pick of an ephemeral port,
// released again).
std::uint16_t FreeLoopbackPort();

// The engine program (localengine/) started for real, as the library's launch does: no arguments unless
// given, the environment settings of engine_settings.h, and a ready pipe. The destructor kills the program
// if it still runs and reaps it.
class LocalEngineProcess {
public:
    struct Options {
        std::uint16_t port = 0;                    // 0: one reserved for it (ReservedPort)
        std::chrono::milliseconds idleExit{60000}; // HIVEMESH_ENGINE_IDLE_EXIT_MS
        std::string testScript;                    // HIVEMESH_ENGINE_TEST when not empty
        std::vector<std::string> arguments;
    };

    // Starts the program at `path`; aborts the test program when it cannot be started at all.
    LocalEngineProcess(const std::string& path, const Options& options);
    LocalEngineProcess(const LocalEngineProcess&) = delete;
    LocalEngineProcess& operator=(const LocalEngineProcess&) = delete;

    std::uint16_t port() const { return port_; }
    int pid() const { return program_.pid(); }

    // Waits for the ready byte: true once it came; false when the program closed the pipe without it,
    // ended, or `within` passed.
    bool WaitUntilReady(std::chrono::milliseconds within = std::chrono::seconds(10));
    // Waits for the program to end: its exit status, or nothing when it still runs after `within` (or was
    // ended by a signal).
    std::optional<int> WaitForExit(std::chrono::milliseconds within = std::chrono::seconds(10));
    // Ends the program at once (SIGKILL) and reaps it.
    void Kill();

private:
    ReservedPort reserved_; // the port, unless the options name one
    std::uint16_t port_ = 0;
    SpawnedProgram program_; // its descriptor 3 is the ready pipe
};

} // namespace test_support
