/*
 * Points the library's network state at the always-connected member and installs the engine; the
 * destructor unsets that pointer before network_ is destroyed.
 */
#include "bench/library_home.h"

#include "tests/support/installed_engine.h"

LibraryHome::LibraryHome() {
    port::setNetworkStateSourceForTesting(&network_);
    test_support::InstallEngineRoad(hosts_, updateServer_, LOCAL_ENGINE_PATH, LOCAL_ENGINE_VERSION);
}

LibraryHome::~LibraryHome() {
    port::setNetworkStateSourceForTesting(nullptr);
}
