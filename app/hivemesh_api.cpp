#include "app/hivemesh_api.h"

#include <atomic>
#include <cstdlib>

namespace {

// Whether the library runs: from a successful start to its finalize.
std::atomic<bool> g_libraryStarted{false};

// The exit hook: a process that ends through exit() while the library runs (the X11 platform plugin
// calls exit(1) when its display goes away) finalizes it here. Left to static destruction, the library's
// threads would run on while exit() destroys what they use.
//
// The rule: no object that a library thread can reach is destroyed before the library has stopped. exit()
// runs the exit hooks and the destructors of static objects in the reverse order of their registration and
// construction, so an object made after this hook's registration would be destroyed before the hook runs,
// while the library's threads still use it. The rule holds in three ways, whatever the order of first uses:
// - every function-local static object that a library thread can reach (the registries of port/, the
//   library's settings, log, reaper and caches, its program launcher) is a port::ProcessLifetime: made on
//   its first use, by any thread, and never destroyed. A new one is made the same way;
// - the objects at namespace scope are made before main(), before this registration: they are destroyed
//   after the hook has stopped the library;
// - OpenSSL registers its own exit handler at its first initialisation, which the library's start makes
//   before Hivemesh_InitializeEX returns: that handler, too, runs after the hook.
void FinalizeLibraryAtExit() {
    if (g_libraryStarted.exchange(false)) {
        Hivemesh_Finalize();
    }
}

// Registered once, after the library's first start (see the rule above).
void RegisterExitHookOnce() {
    static const bool registered = std::atexit(FinalizeLibraryAtExit) == 0;
    static_cast<void>(registered);
}

} // namespace

std::uint32_t LibraryHivemeshApi::InitializeEX(port::WindowHandle notifyWindow,
                                               HIVEMESH_EVENT_CALLBACK callback, void* userData) {
    const std::uint32_t result = Hivemesh_InitializeEX(notifyWindow, callback, userData);
    if (result == HIVEMESH_OK) {
        g_libraryStarted = true;
        RegisterExitHookOnce();
    }
    return result;
}

std::uint32_t LibraryHivemeshApi::Finalize() {
    g_libraryStarted = false;
    return Hivemesh_Finalize();
}

std::uint32_t LibraryHivemeshApi::StartDataDownload(const char* url) {
    return Hivemesh_StartDataDownload(url);
}

std::uint32_t LibraryHivemeshApi::StopDataDownload() {
    return Hivemesh_StopDataDownload();
}

std::uint32_t LibraryHivemeshApi::GetDataDownloadSize(std::uint64_t* out) {
    return Hivemesh_GetDataDownloadSize(out);
}

std::uint32_t LibraryHivemeshApi::GetDataDownload(HIVEMESH_DATA_BUFFER* inout) {
    return Hivemesh_GetDataDownload(inout);
}

std::uint32_t LibraryHivemeshApi::AddContentLengthUrl(const char* url) {
    return Hivemesh_AddContentLengthUrl(url);
}

std::uint32_t LibraryHivemeshApi::StartContentLengthCheck() {
    return Hivemesh_StartContentLengthCheck();
}

std::uint32_t LibraryHivemeshApi::GetTotalContentLength(std::uint64_t* out) {
    return Hivemesh_GetTotalContentLength(out);
}

std::uint32_t LibraryHivemeshApi::SetGameCode(const char* text) {
    return Hivemesh_SetGameCode(text);
}

std::uint32_t LibraryHivemeshApi::CreateJob(HIVEMESH_JOB* pJob, const char* code, const char* name) {
    return Hivemesh_CreateJob(pJob, code, name);
}

std::uint32_t LibraryHivemeshApi::SetJobAnnounce(HIVEMESH_JOB job) {
    return Hivemesh_SetJobAnnounce(job);
}

std::uint32_t LibraryHivemeshApi::AddJobFile(HIVEMESH_JOB job, const char* url, const char* folder,
                                             const char* fileName, std::int64_t cbSize,
                                             std::uint32_t engineFlag) {
    return Hivemesh_AddJobFile(job, url, folder, fileName, cbSize, engineFlag);
}

std::uint32_t LibraryHivemeshApi::StartJob(HIVEMESH_JOB job, std::uint8_t highSpeed) {
    return Hivemesh_StartJob(job, highSpeed);
}

std::uint32_t LibraryHivemeshApi::StopJob(HIVEMESH_JOB job) {
    return Hivemesh_StopJob(job);
}

std::uint32_t LibraryHivemeshApi::DeleteJob(HIVEMESH_JOB job) {
    return Hivemesh_DeleteJob(job);
}

std::uint32_t LibraryHivemeshApi::SetJobResume(HIVEMESH_JOB job, std::uint8_t resume,
                                               std::uint8_t applyToAll) {
    return Hivemesh_SetJobResume(job, resume, applyToAll);
}

std::uint32_t LibraryHivemeshApi::GetJobStart(HIVEMESH_JOB job, HIVEMESH_JOB_START* out) {
    return Hivemesh_GetJobStart(job, out);
}

std::uint32_t LibraryHivemeshApi::GetJobProgress(HIVEMESH_JOB job, HIVEMESH_JOB_PROGRESS* out) {
    return Hivemesh_GetJobProgress(job, out);
}

std::uint32_t LibraryHivemeshApi::GetFileDone(HIVEMESH_JOB job, HIVEMESH_FILE_DONE* out) {
    return Hivemesh_GetFileDone(job, out);
}

std::uint32_t LibraryHivemeshApi::GetJobComplete(HIVEMESH_JOB job, HIVEMESH_JOB_COMPLETE* out) {
    return Hivemesh_GetJobComplete(job, out);
}

std::uint32_t LibraryHivemeshApi::GetJobErrorLength(HIVEMESH_JOB job, std::uint32_t* out) {
    return Hivemesh_GetJobErrorLength(job, out);
}

std::uint32_t LibraryHivemeshApi::GetJobError(HIVEMESH_JOB job, HIVEMESH_JOB_ERROR* inout) {
    return Hivemesh_GetJobError(job, inout);
}

std::uint32_t LibraryHivemeshApi::GetJobRemainingBytes(HIVEMESH_JOB job, std::uint64_t* out) {
    return Hivemesh_GetJobRemainingBytes(job, out);
}

std::uint32_t LibraryHivemeshApi::CheckDiskSpace(const char* path, std::int64_t cbNeeded) {
    return Hivemesh_CheckDiskSpace(path, cbNeeded);
}
