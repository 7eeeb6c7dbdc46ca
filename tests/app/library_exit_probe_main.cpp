// The library at work in a process that ends through exit(), for the test of the application's exit hook.
// It starts the library through the application's interface (which registers the hook), with the hosts
// that the test names in its environment (environment_hosts.h), starts one job of one file for each URL of
// its arguments, as the downloader adds them (the name and the size from the server), into the download
// folder of its first argument, writes a byte on descriptor 3 once every job has started, and calls exit(0)
// when it receives SIGUSR1, whatever the library is doing then.
//
// Exit status 2 when the arguments or the hosts are missing, 3 when the library does not start or a job
// cannot be made.
#include "app/hivemesh_api.h"
#include "tests/app/environment_hosts.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

constexpr int kReadyFd = 3;

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <download folder> <url>...\n", argv[0]);
        return 2;
    }
    if (!app_test::ApplyLibraryHostsFromEnvironment()) {
        return 2;
    }

    // Blocked before the library starts a thread, so that every thread inherits the mask and the signal
    // waits for the main thread's sigwait.
    sigset_t exitSignal;
    sigemptyset(&exitSignal);
    sigaddset(&exitSignal, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &exitSignal, nullptr);

    LibraryHivemeshApi library;
    if (library.InitializeEX(0, nullptr, nullptr) != HIVEMESH_OK) {
        return 3;
    }
    for (int i = 2; i < argc; ++i) {
        HIVEMESH_JOB job = nullptr;
        if (library.CreateJob(&job, "fal", "Falmire") != HIVEMESH_OK ||
            library.AddJobFile(job, argv[i], argv[1], nullptr, -1, 1) != HIVEMESH_OK ||
            library.StartJob(job, 1) != HIVEMESH_OK) {
            return 3;
        }
    }
    const char ready = 'r';
    static_cast<void>(write(kReadyFd, &ready, 1));

    int received = 0;
    sigwait(&exitSignal, &received);
    std::exit(0);
}
