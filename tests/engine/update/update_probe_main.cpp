// An engine update in a process of its own, for the test that kills one while it unpacks: the update of
// the engine folder of HOME from the manifest at the URL of its first argument, with the archive's
// signature checked against the roots in the PEM file of its second, run the way the library runs it.
// Exit status 0 once the update has ended, whatever its outcome; 2 when the arguments are missing.
#include "hivemesh/engine/library_settings.h"
#include "hivemesh/engine/request/reaper.h"
#include "hivemesh/engine/update/downloader.h"
#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/platform/plf_transport_classes.h"
#include "tests/support/update_report_recorder.h"

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <manifest url> <trusted roots file>\n", argv[0]);
        return 2;
    }
    LibrarySettings settings = DefaultLibrarySettings();
    settings.updateManifestUrl = argv[1];
    settings.updateTrustedRoots = argv[2];
    SetLibrarySettingsForTesting(settings);
    plf_RegisterTransportClasses();
    tzSmartPtr libraryMutex;
    libraryMutex.CreateInstance(CLSID_cpCMutex);
    test_support::UpdateReportRecorder recorder;
    {
        CDownloader downloader(&recorder, libraryMutex);
        downloader.Begin();
        recorder.waitForEnd(std::chrono::hours(1));
    }
    CReaper::Library().Join();
    return 0;
}
