#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// A program that a test starts for real: the file itself with an argument vector (never through a shell)
// and the environment it is given, with no descriptors but the standard ones and descriptor 3, the write
// end of a pipe whose read end the test keeps (the engine's ready pipe, Xvfb's display number). The
// destructor ends the program at once (SIGKILL) if it still runs and reaps it.
class SpawnedProgram {
public:
    static constexpr int kPipeFd = 3;

    struct Options {
        std::vector<std::string> arguments;   // after the program's name
        std::vector<std::string> environment; // "NAME=value" each: the program's whole environment
        std::string workingFolder;            // empty: the test's own
        std::string outputFile;               // standard output and error appended there; empty: the test's
    };

    // Starts the program at `path` (a name without '/' is looked up in PATH); aborts the test program when
    // it cannot be started at all.
    SpawnedProgram(const std::string& path, const Options& options);
    ~SpawnedProgram();
    SpawnedProgram(const SpawnedProgram&) = delete;
    SpawnedProgram& operator=(const SpawnedProgram&) = delete;

    int pid() const { return pid_; }

    // The next byte the program writes on descriptor 3; nothing once it closed the pipe or ended without
    // one, or when none came within `within`.
    std::optional<char> ReadPipeByte(std::chrono::milliseconds within);
    // Waits for the program's end: its wait status (see waitpid), or nothing when it still runs after
    // `within`.
    std::optional<int> WaitForEnd(std::chrono::milliseconds within);
    // Sends `signal` while the program has not been reaped.
    void Signal(int signal);
    // Ends the program at once (SIGKILL) and reaps it.
    void Kill();

private:
    int pid_ = -1;
    int pidFd_ = -1;  // to wait for the end with poll
    int pipeFd_ = -1; // the read end of descriptor 3's pipe
    std::optional<int> status_;
};

// This process's environment, "NAME=value" each, without the entries that begin with one of `leftOut`
// ("HIVEMESH_" leaves out every variable of that prefix, "DISPLAY=" just that variable).
std::vector<std::string> CurrentEnvironment(const std::vector<std::string>& leftOut = {});

} // namespace test_support
