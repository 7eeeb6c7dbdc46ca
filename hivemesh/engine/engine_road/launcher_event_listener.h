#pragma once

#include <cstdint>

// What the engine launcher (CEngineLauncher) reports to the engine downloader: the update of the engine
// program and the outcome of its start. One launch ends with exactly one of OnEngineLaunched,
// OnEngineLaunchFailed and OnEngineDirFailed; the update reports and OnEngineNetworkFailed may come before.
//
// Threads: every call arrives on the worker thread of the update session that produced it, never while the
// caller holds the library mutex. The listener may let the launcher go from inside OnEngineLaunchFailed and
// OnEngineDirFailed, through the reaper (CReaper): the launcher touches nothing of itself afterwards.
class ILauncherEventListener {
public:
    // An engine update archive's download begins: its URL and size.
    virtual void OnEngineUpdateBegin(const char* url, std::uint64_t cbSize) = 0;
    // Bytes of that archive received so far.
    virtual void OnEngineUpdateProgress(const char* url, std::uint64_t cbReceived) = 0;
    // The engine program was started and is ready (or its ready wait gave up).
    virtual void OnEngineLaunched() = 0;
    // The engine program could not be started.
    virtual void OnEngineLaunchFailed() = 0;
    // The update server cannot be reached; the update goes on trying.
    virtual void OnEngineNetworkFailed() = 0;
    // The update ended without a start: 1 when the engine folder cannot be used or an archive cannot be
    // unpacked.
    virtual void OnEngineDirFailed(std::uint32_t code) = 0;

protected:
    ~ILauncherEventListener() = default;
};
