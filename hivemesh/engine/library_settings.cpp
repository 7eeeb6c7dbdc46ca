#include "hivemesh/engine/library_settings.h"

#include <atomic>
#include <mutex>

namespace {

std::mutex& SettingsMutex() {
    static std::mutex mutex;
    return mutex;
}

LibrarySettings& CurrentSettings() {
    static LibrarySettings settings = DefaultLibrarySettings();
    return settings;
}

std::atomic<LibraryStartCheck> g_startCheck{nullptr};

} // namespace

LibrarySettings DefaultLibrarySettings() {
    LibrarySettings settings;
    settings.referrerUrl = HIVEMESH_REFERRER_URL;
    settings.agentHost = HIVEMESH_AGENT_HOST;
    settings.updateManifestUrl = HIVEMESH_UPDATE_MANIFEST_URL;
    settings.updateTrustedRoots = HIVEMESH_UPDATE_TRUSTED_ROOTS;
    return settings;
}

LibrarySettings GetLibrarySettings() {
    std::lock_guard lock(SettingsMutex());
    return CurrentSettings();
}

void SetLibrarySettingsForTesting(const LibrarySettings& settings) {
    std::lock_guard lock(SettingsMutex());
    CurrentSettings() = settings;
}

void SetLibraryStartCheckForTesting(LibraryStartCheck check) {
    g_startCheck = check;
}

void RunLibraryStartCheck() {
    if (const LibraryStartCheck check = g_startCheck.load()) {
        check(GetLibrarySettings());
    }
}
