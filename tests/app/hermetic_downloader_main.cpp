// The downloader as users start it (the default start-up: the real main dialog, message boxes and library),
// started as a real process by the tests, with the library's hosts named by the test that starts it in
// its environment (environment_hosts.h), so that it reaches nothing but the test's own servers. It refuses
// to start (exit status 2) unless all three are given. The network counts as connected.
#include "app/downloader_app.h"
#include "tests/app/environment_hosts.h"

int main(int argc, char** argv) {
    if (!app_test::ApplyLibraryHostsFromEnvironment()) {
        return 2;
    }
    return RunDownloaderApp(argc, argv, DefaultDownloaderAppHooks());
}
