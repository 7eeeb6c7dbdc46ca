// The downloader's start-up with its outside edges replaced, for the single-instance test: the message
// box prints its text and answers OK, the main dialog is an empty dialog with the real title that starts
// minimised and says whether it has an icon (it names none, so it is the application's), and an activation
// request prints the window's state and ends the dialog.
#include "app/downloader_app.h"

#include <QDialog>
#include <cstdio>

namespace {

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QDialog* mainDialog = nullptr;
    DownloaderAppHooks hooks;
    hooks.messageBox = [](const std::string& text, const std::string& caption) {
        Say("box [" + caption + "] " + text);
        return kIdOk;
    };
    hooks.runMainDialog = [&mainDialog](CRAZUrezuzorerApp& app) {
        QDialog dialog;
        mainDialog = &dialog;
        dialog.setWindowTitle(QString::fromStdString(app.GetMainWindowTitle()));
        dialog.showMinimized();
        Say("ready " + app.GetCommandLineInfo().GetArg(1) + (dialog.isMinimized() ? " minimized" : " shown") +
            (dialog.windowIcon().isNull() ? " without icon" : " with icon"));
        dialog.exec();
        mainDialog = nullptr;
    };
    hooks.onActivationRequest = [&mainDialog] {
        Say(std::string("activated ") + (mainDialog && mainDialog->isMinimized() ? "minimized" : "restored"));
        if (mainDialog) {
            mainDialog->accept();
        }
    };
    return RunDownloaderApp(argc, argv, hooks);
}
