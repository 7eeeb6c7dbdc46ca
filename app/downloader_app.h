#pragma once

#include "app/command_line.h"
#include "app/single_instance.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The result of an OK button, as the message-box function reports it.
inline constexpr int kIdOk = 1;

class CRAZUrezuzorerApp;

// What the start-up calls out to. The program uses the defaults; a test build replaces them.
struct DownloaderAppHooks {
    // Shows a box with an OK button and no owner; returns kIdOk when OK was pressed, 0 when it failed.
    std::function<int(const std::string& text, const std::string& caption)> messageBox;
    // Runs the main dialog modally.
    std::function<void(CRAZUrezuzorerApp& app)> runMainDialog;
    // Told after the first copy handled an activation request of a later copy.
    std::function<void()> onActivationRequest;
};

// The default hooks: a QMessageBox and the main dialog.
DownloaderAppHooks DefaultDownloaderAppHooks();

// The application object: the command line, the executable's base name, the single-instance rule and the
// modal main dialog. A QApplication must exist before InitInstance.
class CRAZUrezuzorerApp {
public:
    // `argv` is a copy of the program's arguments taken before QApplication saw them.
    CRAZUrezuzorerApp(std::vector<std::string> argv, DownloaderAppHooks hooks);
    ~CRAZUrezuzorerApp();

    // Parses the command line, applies the single-instance rule and runs the main dialog; false always,
    // so the program then ends.
    bool InitInstance();

    const CCommandLineInfoParser& GetCommandLineInfo() const { return cmdInfo_; }
    const std::string& GetExeBaseName() const { return exeBaseName_; }
    // The main window's title, "<base name> - Falmire Downloader".
    std::string GetMainWindowTitle() const;

private:
    bool AnotherCopyRuns();

    std::vector<std::string> argv_;
    DownloaderAppHooks hooks_;
    CCommandLineInfoParser cmdInfo_;
    std::string exeBaseName_;
    SingleInstanceLock instanceLock_;
    std::unique_ptr<ActivationServer> activationServer_;
};

// The executable's file name without folder and extension (at most 255 characters); `argv0` is used when
// the running executable cannot be read.
std::string ExecutableBaseName(const std::string& argv0);

// The whole program: copies argv, makes the QApplication and runs the application object. Returns the
// process's exit code.
int RunDownloaderApp(int argc, char** argv, DownloaderAppHooks hooks);
