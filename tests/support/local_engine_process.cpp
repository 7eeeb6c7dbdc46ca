/*
 * Starts the engine program as a child process and watches it for tests. The constructor picks a
 * port, builds the child's environment from the test's, and spawns it. The ready byte, the exit
 * status and a forced kill all go through the SpawnedProgram member. The file also reads memory
 * figures from /proc.
 */
#include "tests/support/local_engine_process.h"

#include "port/launcher.h"
#include "tests/support/closed_port.h"

#include <fstream>
#include <sys/wait.h>

namespace test_support {

std::uint64_t StatusKib(int pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // rfind at position 0 is a prefix test; the colon keeps a key from matching a longer key
        // that starts with it.
        if (line.rfind(key + ":", 0) == 0) {
            // stoull skips the leading blanks and stops at the unit, so "VmRSS:  1234 kB" gives
            // 1234.
            return std::stoull(line.substr(key.size() + 1));
        }
    }
    return 0;
}

namespace {

// The engine's environment: the test's, with the engine settings of the options in place of its own.
SpawnedProgram::Options EngineSpawnOptions(std::uint16_t enginePort,
                                           const LocalEngineProcess::Options& options) {
    SpawnedProgram::Options spawn;
    spawn.arguments = options.arguments;
    spawn.environment = CurrentEnvironment({"HIVEMESH_"});
    spawn.environment.push_back(std::string(port::kReadyFdVariable) + "=" +
                                std::to_string(SpawnedProgram::kPipeFd));
    spawn.environment.push_back("HIVEMESH_ENGINE_PORT=" + std::to_string(enginePort));
    spawn.environment.push_back("HIVEMESH_ENGINE_IDLE_EXIT_MS=" + std::to_string(options.idleExit.count()));
    // An empty script adds no HIVEMESH_ENGINE_TEST at all, rather than an empty value.
    if (!options.testScript.empty()) {
        spawn.environment.push_back("HIVEMESH_ENGINE_TEST=" + options.testScript);
    }
    return spawn;
}

} // namespace

std::uint16_t FreeLoopbackPort() {
    return ClosedPort().port(); // released again as the port holder goes
}

// reserved_ is declared before port_ and program_, so it is built first and its port is ready
// here; program_ is built last and sees port_ already set.
LocalEngineProcess::LocalEngineProcess(const std::string& path, const Options& options)
    : port_(options.port != 0 ? options.port : reserved_.port()),
      program_(path, EngineSpawnOptions(port_, options)) {}

bool LocalEngineProcess::WaitUntilReady(std::chrono::milliseconds within) {
    return program_.ReadPipeByte(within).has_value();
}

std::optional<int> LocalEngineProcess::WaitForExit(std::chrono::milliseconds within) {
    const std::optional<int> status = program_.WaitForEnd(within);
    // A timeout and a death by signal both come back as nothing; only a normal exit yields its
    // code.
    if (!status || !WIFEXITED(*status)) {
        return std::nullopt;
    }
    return WEXITSTATUS(*status);
}

void LocalEngineProcess::Kill() {
    program_.Kill();
}

} // namespace test_support
