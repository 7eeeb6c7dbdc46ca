/*
 * Gives every caller one Launcher: the system's, which starts programs through spawnProcess, or a
 * replacement that a test installed. launcher() reads the replacement again on each call, so an
 * installation takes effect for all threads at their next call.
 */
#include "port/launcher.h"

#include "port/spawned_process.h"

#include <atomic>

namespace port {

namespace {

class SystemLauncher final : public Launcher {
public:
    std::unique_ptr<StartedProcess> shellExecute(const std::string& verb, const std::string& file,
                                                 const std::vector<std::string>& arguments,
                                                 std::uint32_t& error) override {
        // The empty verb, "open" and "runas" reach the same spawn; "runas" asks for nothing more
        // than the others.
        if (!verb.empty() && verb != "open" && verb != "runas") {
            error = kErrorNoAssociation;
            return nullptr;
        }
        return spawnProcess(file, arguments, error);
    }

    std::unique_ptr<StartedProcess> createProcess(const std::string& file,
                                                  const std::vector<std::string>& arguments,
                                                  std::uint32_t& error) override {
        return spawnProcess(file, arguments, error);
    }
};

SystemLauncher g_systemLauncher;
// The release store and the acquire load make a replacement's setup visible to the thread that
// picks it up.
std::atomic<Launcher*> g_testLauncher{nullptr};

} // namespace

Launcher& launcher() {
    Launcher* replacement = g_testLauncher.load(std::memory_order_acquire);
    return replacement ? *replacement : g_systemLauncher;
}

void setLauncherForTesting(Launcher* replacement) {
    g_testLauncher.store(replacement, std::memory_order_release);
}

} // namespace port
