#include "hivemesh/engine/download_lib_thread.h"
#include "hivemesh/engine/hivemesh.h"
#include "hivemesh/engine/job_manager.h"
#include "hivemesh/engine/library_settings.h"
#include "hivemesh/engine/library_start.h"
#include "hivemesh/engine/request/reaper.h"
#include "hivemesh/transport/platform/ut_log.h"

#include <chrono>
#include <memory>

namespace {

constexpr const char* kLibraryVersion = "3.6.0.3";
std::chrono::milliseconds g_startWait{3000};

// The library thread of the current start; null when the library is not started.
std::unique_ptr<CDownloadLibThread> g_pDownloadLibThread;
// Its job manager once initialised. A manager that the thread made after the start had timed out is never
// initialised and never handed out.
CJobManager* g_pJobManager = nullptr;
void* g_pUserData = nullptr;

} // namespace

void SetLibraryStartWaitForTesting(std::chrono::milliseconds limit) {
    g_startWait = limit;
}

CJobManager* GetStartedJobManager() {
    return g_pJobManager;
}

std::uint32_t Hivemesh_InitializeEX(port::WindowHandle notifyWindow, HIVEMESH_EVENT_CALLBACK callback,
                                    void* userData) {
    ut_LogReset();
    ut_LogWrite("==========");
    ut_LogPrintf("[SDK]Hivemesh_InitializeEX() - Begin: Ver=%s", kLibraryVersion);
    if (g_pDownloadLibThread) {
        return HIVEMESH_ERR_ALREADY_INITIALIZED;
    }

    RunLibraryStartCheck();
    g_pDownloadLibThread = std::make_unique<CDownloadLibThread>();
    g_pDownloadLibThread->Start();
    std::uint32_t result = HIVEMESH_ERR_FAILED;
    if (CJobManager* manager = g_pDownloadLibThread->WaitForJobManager(g_startWait)) {
        manager->Initialize(notifyWindow, callback, userData);
        g_pJobManager = manager;
        result = HIVEMESH_OK;
    }
    g_pUserData = userData;

    if (result == HIVEMESH_OK) {
        ut_LogPrintf("[SDK]Hivemesh_InitializeEX() - End: Succeeded, result=%d", static_cast<int>(result));
    } else {
        ut_LogPrintf("[SDK]Hivemesh_InitializeEX() - End: Failed, result=%d", static_cast<int>(result));
    }
    return result;
}

std::uint32_t Hivemesh_Finalize() {
    ut_LogWrite("[SDK]Hivemesh_Finalize() - Begin");
    g_pJobManager = nullptr;
    g_pDownloadLibThread.reset();
    // The job manager and every session are gone; the reaper ends what was handed to it meanwhile. No
    // thread of the library outlives this call.
    CReaper::Library().Join();
    g_pUserData = nullptr;
    ut_LogWrite("[SDK]Hivemesh_Finalize() - End");
    return HIVEMESH_OK;
}

void* Hivemesh_GetUserData() {
    return g_pUserData;
}
