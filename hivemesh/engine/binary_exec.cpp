/*
 * Starts the engine program from the engine folder and waits for it to become ready for input.
 * ExecuteBinary gets the path from a static CBinaryExecute_V3, which succeeds only when the file
 * exists. It then tries a shell start with the chosen verb. After that start it falls back to
 * other start paths, numbering each one in the log. The started program is handed to the caller or
 * dropped, and the return value is 1 or 0.
 */
#include "hivemesh/engine/binary_exec.h"

#include "hivemesh/engine/get_path.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "port/launcher.h"
#include "port/process_lifetime.h"

#include <memory>
#include <unistd.h>

std::atomic<std::uint32_t> g_bUseRunas{1};

namespace {

// The limit is kept as a raw millisecond count in an atomic, so a test can change it while a start
// is waiting.
std::atomic<std::chrono::milliseconds::rep> g_readyWaitLimitMs{60'000};

} // namespace

bool IsWindowsNT6OrLater() {
    return true;
}

std::chrono::milliseconds CBinaryExecBase::GetReadyWaitLimit() {
    return std::chrono::milliseconds(g_readyWaitLimitMs.load());
}

void CBinaryExecBase::SetReadyWaitLimitForTesting(std::chrono::milliseconds limit) {
    g_readyWaitLimitMs.store(limit.count());
}

std::uint32_t CBinaryExecBase::ExecuteBinary(const std::string&,
                                             std::unique_ptr<port::StartedProcess>* started) {
    static port::ProcessLifetime<CBinaryExecute_V3> executor;
    std::string path;
    if (!executor->GetExecutablePath(path)) {
        ut_LogWrite("[SDK]CBinaryExecBase::ExecuteBinary() - No executable file.");
        return 0;
    }
    // IsWindowsNT6OrLater always returns true, so only g_bUseRunas decides the verb.
    const char* verb = IsWindowsNT6OrLater() && g_bUseRunas == 1 ? "runas" : "open";
    port::Launcher& launcher = port::launcher();
    std::uint32_t error = 0;
    // Logs the outcome of start path number (0 to 3) and hands the started program on.
    const auto logged = [&path, &error](int number, std::unique_ptr<port::StartedProcess> process) {
        if (process) {
            ut_LogPrintf("[SDK]CBinaryExecBase::ExecuteBinary() - Execute OK(%d)", number);
        } else {
            ut_LogPrintf("[SDK]CBinaryExecBase::ExecuteBinary() - Execute Fail(%d) %s:%d", number,
                         path.c_str(), static_cast<int>(error));
        }
        return process;
    };
    std::unique_ptr<port::StartedProcess> process = launcher.shellExecute(verb, path, {}, error);
    // If the first start succeeds, only path 0 runs. If it is cancelled, path 0 logs the failure
    // and paths 1 ("open") and 2 (direct) follow. Any other error goes straight to path 3
    // (direct).
    if (process || error == port::kErrorCancelled) {
        process = logged(0, std::move(process));
        if (!process) {
            process = logged(1, launcher.shellExecute("open", path, {}, error));
        }
        if (!process) {
            process = logged(2, launcher.createProcess(path, {}, error));
        }
    } else {
        process = logged(3, launcher.createProcess(path, {}, error));
    }
    if (!process) {
        return 0;
    }
    ut_LogWrite("[SDK]CBinaryExecBase::ExecuteBinary() - Begin WaitForInputIdle()");
    // The result of the wait is not checked: a wait that times out still returns 1.
    process->waitUntilReady(GetReadyWaitLimit());
    ut_LogWrite("[SDK]CBinaryExecBase::ExecuteBinary() - End WaitForInputIdle()");
    if (started != nullptr) {
        *started = std::move(process);
    }
    return 1;
}

bool CBinaryExecute_V3::GetExecutablePath(std::string& out) {
    std::string path;
    g_GetPath.GetEnginePath(path);
    path += ENGINE_FILE_NAME;
    // Only checks that the name exists, not that the file can be run.
    if (access(path.c_str(), F_OK) != 0) {
        return false;
    }
    AssignPath(out, path, 0);
    return true;
}

void CBinaryExecute_V3::AssignPath(std::string& out, const std::string& in, std::uint32_t) {
    out = in;
}
