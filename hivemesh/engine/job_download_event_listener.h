#pragma once

#include <cstdint>

class CJob;

// What the job downloaders report to the job manager beyond the job events: the engine's update and
// launch, the engine road giving up (whole or for one job), folder failures and the engine's status.
// Calls arrive on the thread that reports (library thread or a request worker).
class IJobDownloadEventListener {
public:
    virtual void OnEngineUpdateBegin(const char* updateFile, std::uint64_t cbSize) = 0;
    virtual void OnEngineUpdateProgress(const char* updateFile, std::uint64_t cbReceived) = 0;
    virtual void OnEngineLaunched() = 0;
    virtual void OnEngineLaunchFail() = 0;
    // The engine downloader gives up for good; the listener hands it to the reaper (CReaper), which may
    // delete it at once, so the caller makes this its last act and touches nothing of itself afterwards.
    virtual void OnEngineDownloaderFail() = 0;
    // The engine ended this job as failed; the listener begins it over plain HTTP.
    virtual void OnEngineJobFail(CJob* job) = 0;
    // 1: the engine folder cannot be used; 2: a download folder cannot be made; other codes mean nothing.
    virtual void OnEngineDownloaderDIRCreateFail(std::uint32_t code) = 0;
    virtual void OnEngineStatus(std::uint32_t value) = 0;

protected:
    ~IJobDownloadEventListener() = default;
};
