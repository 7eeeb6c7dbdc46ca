/*
 * Keeps the process-wide library settings behind one mutex, starting from the build's defaults,
 * plus an optional start check. Readers get a copy taken under the lock, and tests replace the
 * settings whole.
 */
#include "hivemesh/engine/library_settings.h"

#include "port/mutex.h"
#include "port/process_lifetime.h"

#include <atomic>

namespace {

struct GuardedSettings {
    port::Mutex mutex;
    LibrarySettings settings GUARDED_BY(mutex) = DefaultLibrarySettings();
};

GuardedSettings& Current() {
    // Made on the first call to Current.
    static port::ProcessLifetime<GuardedSettings> current;
    return *current;
}

// Null until a test sets one.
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
    GuardedSettings& current = Current();
    port::MutexLock lock(current.mutex);
    // Returns a copy, so the caller holds no lock afterwards.
    return current.settings;
}

void SetLibrarySettingsForTesting(const LibrarySettings& settings) {
    GuardedSettings& current = Current();
    port::MutexLock lock(current.mutex);
    current.settings = settings;
}

void SetLibraryStartCheckForTesting(LibraryStartCheck check) {
    g_startCheck = check;
}

void RunLibraryStartCheck() {
    // Loaded once, so the pointer that was tested is the one that gets called.
    if (const LibraryStartCheck check = g_startCheck.load()) {
        check(GetLibrarySettings());
    }
}
