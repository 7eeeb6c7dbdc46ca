/*
 * Runs LaunchInstaller once on a worker thread with a copy of the settings of that moment. Join
 * keeps delivering GUI events until the thread sets done_, so that a box the launch waits for can
 * still run, and only then joins the thread.
 */
#include "app/installer_run.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <utility>

InstallerRun::InstallerRun(MessageBoxService& boxes, std::function<void()> onDone)
    : boxes_(boxes), onDone_(std::move(onDone)) {}

InstallerRun::~InstallerRun() {
    Join();
}

void InstallerRun::SetLaunchSettings(InstallerLaunchSettings settings) {
    settings_ = std::move(settings);
}

void InstallerRun::Start(const std::string& path) {
    if (thread_.joinable())
        return;
    // The settings are captured by value, so a later SetLaunchSettings does not reach a launch
    // already running.
    thread_ = std::thread([this, path, settings = settings_] {
        LaunchInstaller(path, boxes_, settings);
        // Set before onDone posts, whose arrival wakes a GUI thread waiting in Join.
        done_.store(true);
        onDone_();
    });
}

void InstallerRun::Join() {
    if (!thread_.joinable())
        return;
    while (!done_.load())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    thread_.join();
}
