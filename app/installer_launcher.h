#pragma once

#include <chrono>
#include <string>

class MessageBoxService;

// Where the installer is checked and how long its start is awaited.
struct InstallerLaunchSettings {
    std::string trustedRootsFile;             // the code-signing roots an installer must chain to
    std::string privateCopyParent;            // the folder that receives the private copies
    std::chrono::milliseconds readyWaitLimit; // how long to wait for the installer to be ready for input
};

// The build's code-signing roots, private copies under the user's cache folder, a one-minute wait.
InstallerLaunchSettings DefaultInstallerLaunchSettings();

// Whether the system counts as version 6.0 or later; it always does here, so installers start with "runas".
bool IsWindowsVistaOrLater();

// Starts the downloaded installer at `path`: copies it into a fresh private folder (0700) under the
// settings' parent folder, where it replaces the copies of earlier launches, checks the copy's signature
// and starts that very copy, so that nothing can swap the file between check and start. A missing file
// and a start that fails are reported with a box through `boxes` (callable from any thread); an installer
// whose signature does not verify is not started, without a box. Returns 1 when the installer was started
// and waited for, else 0.
int LaunchInstaller(const std::string& path, MessageBoxService& boxes,
                    const InstallerLaunchSettings& settings);
