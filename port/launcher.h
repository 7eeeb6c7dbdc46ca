#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace port {

// System error numbers that a failed start reports; they keep the values callers log and compare.
inline constexpr std::uint32_t kErrorFileNotFound = 2;
inline constexpr std::uint32_t kErrorPathNotFound = 3;
inline constexpr std::uint32_t kErrorAccessDenied = 5;
inline constexpr std::uint32_t kErrorNotEnoughMemory = 8;
inline constexpr std::uint32_t kErrorGeneralFailure = 31;
inline constexpr std::uint32_t kErrorSharingViolation = 32;
inline constexpr std::uint32_t kErrorBadExeFormat = 193;
inline constexpr std::uint32_t kErrorNoAssociation = 1155;
inline constexpr std::uint32_t kErrorCancelled = 1223; // the user refused an elevation prompt

// A started program learns the descriptor of its ready pipe from this environment variable. It writes one
// byte there once it is ready for input (or closes the descriptor when it never will be).
inline constexpr char kReadyFdVariable[] = "HIVEMESH_READY_FD";

enum class ReadyWait {
    Ready,    // the program wrote its byte
    Ended,    // the program closed its ready pipe or ended without being ready
    TimedOut, // the limit passed first
    Failed,   // the wait itself failed
};

// A program that was started. Dropping the object leaves the program running; it is reaped when it ends,
// so no started program stays behind as a zombie.
class StartedProcess {
public:
    virtual ~StartedProcess() = default;
    // Blocks until the program is ready for input, gives up on it or ends, or until limit has passed.
    virtual ReadyWait waitUntilReady(std::chrono::milliseconds limit) = 0;
    // Ends the program if it still runs: asks it to end (SIGTERM), and when it has not ended after
    // `grace`, ends it at once (SIGKILL); returns once it has ended and was reaped. Never signals another
    // process, also when the program ended long before. A stand-in that starts no program has nothing to
    // end.
    virtual void end(std::chrono::milliseconds /*grace*/) {}
};

// Starts programs: the file itself with an argument vector (never through a shell), the caller's
// environment and current folder, no descriptors but the standard ones and the ready pipe.
class Launcher {
public:
    virtual ~Launcher() = default;
    // Starts file the way the desktop shell does for a verb. "open", "runas" and the empty verb all start
    // the program as the invoking user (there is no elevation prompt); any other verb is refused with
    // kErrorNoAssociation. Gives the started program, or nullptr with error set.
    virtual std::unique_ptr<StartedProcess> shellExecute(const std::string& verb, const std::string& file,
                                                         const std::vector<std::string>& arguments,
                                                         std::uint32_t& error) = 0;
    // Starts file directly. Gives the started program, or nullptr with error set.
    virtual std::unique_ptr<StartedProcess> createProcess(const std::string& file,
                                                          const std::vector<std::string>& arguments,
                                                          std::uint32_t& error) = 0;
};

// The system's launcher unless a test installed its own.
Launcher& launcher();

// Replaces the launcher for every thread; nullptr restores the system's. It must outlive its use.
void setLauncherForTesting(Launcher* replacement);

} // namespace port
