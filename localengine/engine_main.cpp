// The local download engine program ("RAZUrezuzorV32.exe"): it listens on 127.0.0.1 at the engine port,
// tells the program that started it that it is ready, and runs the library's jobs on libaria2 until no
// client has been there for the idle limit or it is told to end (SIGTERM, SIGINT).
//
// Exit status: 0 after the idle exit, a signal, or finding the port taken (another engine serves it);
// 1 when it cannot listen or start aria2; 2 for settings it does not understand.
//
// The file is built twice: as the engine program, and as its test build with the test mode
// (HIVEMESH_ENGINE_TEST_BUILD set to 1; engine_settings.h).

#include "localengine/aria2_downloads.h"
#include "localengine/engine_loop.h"
#include "localengine/engine_settings.h"
#include "localengine/engine_socket.h"
#include "localengine/test_script.h"

#include <csignal>
#include <cstdio>
#include <sys/stat.h>

namespace {

constexpr EngineBuild kBuild = HIVEMESH_ENGINE_TEST_BUILD ? EngineBuild::TestMode : EngineBuild::Normal;

volatile std::sig_atomic_t g_stop = 0;

void RequestStop(int) {
    g_stop = 1;
}

// Sets the stop flag on SIGTERM and SIGINT, which stay blocked but while the loop waits for its sockets:
// a signal that came while the loop was busy is taken the moment it waits (EngineLoop::Run), so none slips
// in between the loop's look at the flag and its wait. Blocked before any thread starts, they reach no
// other thread. Gives the mask the loop waits with.
sigset_t HandleSignals() {
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = &RequestStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigset_t waitMask;
    pthread_sigmask(SIG_BLOCK, &stopSignals, &waitMask);
    return waitMask;
}

// aria2 creates a download's file with mode 0666 less the umask, and the library's plain-HTTP road creates
// its files with 0644 less the umask. With 022 added to the umask every file the engine makes gets the
// plain road's mode: under a umask of 000 a part file in a shared folder would otherwise be writable by
// every user. The umask sets the mode as the file is made; a chmod after aria2 made it would leave a moment
// in which another user could open it for writing and keep that descriptor.
void CreateFilesWithThePlainRoadsMode() {
    umask(umask(0) | 022);
}

} // namespace

int main(int argc, char** argv) {
    EngineSettings settings;
    TestScript script;
    std::string error;
    if (!ReadEngineSettings(kBuild, argc, argv, settings, error) ||
        !ParseTestScript(settings.testScript, script, error)) {
        std::fprintf(stderr, "RAZUrezuzorV32: %s\n", error.c_str());
        GiveUpReady();
        return 2;
    }
    const sigset_t waitMask = HandleSignals();
    CreateFilesWithThePlainRoadsMode();
    bool taken = false;
    std::optional<port::UniqueFd> listening = ListenOnLoopback(settings.port, taken);
    if (!listening) {
        // Another engine serves the port: the library reaches that one, and this copy leaves quietly.
        GiveUpReady();
        if (!taken) {
            std::fprintf(stderr, "RAZUrezuzorV32: cannot listen on port %u\n",
                         static_cast<unsigned>(settings.port));
        }
        return taken ? 0 : 1;
    }
    const std::unique_ptr<Aria2Downloads> downloads = Aria2Downloads::Start();
    if (!downloads) {
        std::fprintf(stderr, "RAZUrezuzorV32: cannot start aria2\n");
        GiveUpReady();
        return 1;
    }
    SignalReady();
    EngineLoop loop(std::move(*listening), settings, script, *downloads);
    loop.Run(g_stop, waitMask);
    return 0;
}
