#pragma once

#include "app/installer_launcher.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>

class MessageBoxService;

// The launch of the downloaded installer on a thread of its own, which it owns: the launch waits for the
// installer to be ready and may ask a message box, so the GUI thread goes on meanwhile.
//
// Threads: every call is made on the GUI thread. The launch thread calls the boxes (which run on the GUI
// thread) and then `onDone`, which must post to the GUI thread: the post's arrival is what wakes a Join
// that waits for events.
class InstallerRun {
public:
    InstallerRun(MessageBoxService& boxes, std::function<void()> onDone);
    // Joins a launch that was started.
    ~InstallerRun();
    InstallerRun(const InstallerRun&) = delete;
    InstallerRun& operator=(const InstallerRun&) = delete;

    // Where the installer is checked and how long its start is awaited.
    void SetLaunchSettings(InstallerLaunchSettings settings);

    // Starts the launch of the installer at `path` with the settings of now, once; later calls do nothing.
    void Start(const std::string& path);

    // Waits until a started launch is done and joins its thread. The launch may be waiting for a message
    // box, which runs on this thread: events are delivered until it is done, so that the box can run.
    void Join();

private:
    MessageBoxService& boxes_;
    std::function<void()> onDone_;
    InstallerLaunchSettings settings_ = DefaultInstallerLaunchSettings();
    std::atomic<bool> done_{false};
    std::thread thread_;
};
