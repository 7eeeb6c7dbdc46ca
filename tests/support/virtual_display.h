#pragma once

#include "tests/support/spawned_program.h"

#include <filesystem>
#include <memory>
#include <string>

namespace test_support {

// An X display of a test's own, for a program under test that shows a real X11 window: Xvfb on the first
// free display number (-displayfd), reachable through its local socket only (-nolisten tcp), its output in
// `logFile`. Stop ends the server as a display goes away under its clients (SIGTERM) and reaps it; the
// destructor ends it at once if the test did not.
class VirtualDisplay {
public:
    explicit VirtualDisplay(const std::filesystem::path& logFile);
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":<number>" once the server accepts clients; empty when it did not start.
    const std::string& name() const { return name_; }
    // Ends the server and waits until it has ended; true once it was reaped.
    bool Stop();

private:
    std::unique_ptr<SpawnedProgram> server_;
    std::string name_;
};

} // namespace test_support
