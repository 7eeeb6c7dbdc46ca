#include "app/downloader_app.h"

#include "app/app_icon.h"
#include "app/hivemesh_api.h"
#include "app/main_dialog.h"
#include "app/message_box.h"
#include "app/texts.h"

#include <QApplication>
#include <climits>
#include <unistd.h>

namespace {

constexpr std::size_t kMaxExeBaseNameCharacters = 255;
constexpr int kActivationTimeoutMs = 3000;

std::string RunningExecutablePath() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

} // namespace

std::string ExecutableBaseName(const std::string& argv0) {
    std::string path = RunningExecutablePath();
    if (path.empty()) {
        path = argv0;
    }
    std::string name = path.substr(path.rfind('/') + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        name.resize(dot);
    }
    return name.size() > kMaxExeBaseNameCharacters ? name.substr(0, kMaxExeBaseNameCharacters) : name;
}

DownloaderAppHooks DefaultDownloaderAppHooks() {
    DownloaderAppHooks hooks;
    hooks.messageBox = [](const std::string& text, const std::string& caption) {
        QtMessageBoxService boxes;
        return static_cast<int>(boxes.show(text, caption, MessageBoxButtons::Ok, MessageBoxIcon::None));
    };
    hooks.runMainDialog = [](CRAZUrezuzorerApp& app) {
        LibraryHivemeshApi library;
        CRAZUrezuzorerDlg dialog(ApplyArgumentDefaults(app.GetCommandLineInfo()), app.GetMainWindowTitle(),
                                 library);
        dialog.DoModal();
    };
    return hooks;
}

CRAZUrezuzorerApp::CRAZUrezuzorerApp(std::vector<std::string> argv, DownloaderAppHooks hooks)
    : argv_(std::move(argv)), hooks_(std::move(hooks)) {}

CRAZUrezuzorerApp::~CRAZUrezuzorerApp() = default;

std::string CRAZUrezuzorerApp::GetMainWindowTitle() const {
    return MainWindowTitle(exeBaseName_);
}

bool CRAZUrezuzorerApp::InitInstance() {
    ParseCommandLine(argv_, cmdInfo_);
    exeBaseName_ = ExecutableBaseName(argv_.empty() ? std::string() : argv_.front());

    if (AnotherCopyRuns()) {
        return false;
    }

    // The caption of the boxes that name no caption of their own, and the icon of the windows that name
    // no icon of their own.
    QCoreApplication::setApplicationName(QString::fromUtf8(kAppDisplayName));
    QApplication::setWindowIcon(FalmireIcon());
    if (hooks_.runMainDialog) {
        hooks_.runMainDialog(*this);
    }
    return false;
}

// Applies the single-instance rule. True when this copy must end: another copy runs and was asked to
// come to the front. When the box gives no OK, this copy goes on without the protection.
bool CRAZUrezuzorerApp::AnotherCopyRuns() {
    const std::string title = GetMainWindowTitle();
    switch (instanceLock_.Acquire(SingleInstanceMutexName())) {
    case SingleInstanceLock::State::First:
        activationServer_ = std::make_unique<ActivationServer>();
        QObject::connect(activationServer_.get(), &ActivationServer::activationRequested, [this, title] {
            ActivateWindowTitled(QString::fromStdString(title));
            if (hooks_.onActivationRequest) {
                hooks_.onActivationRequest();
            }
        });
        activationServer_->Listen(title);
        return false;
    case SingleInstanceLock::State::AlreadyRunning:
        if (!hooks_.messageBox || hooks_.messageBox(kAlreadyRunningText, kAppDisplayName) != kIdOk) {
            return false;
        }
        RequestActivation(title, kActivationTimeoutMs);
        return true;
    case SingleInstanceLock::State::Unavailable:
        break;
    }
    return false;
}

int RunDownloaderApp(int argc, char** argv, DownloaderAppHooks hooks) {
    // QApplication removes the options it knows from argv; the command line is read from this copy.
    std::vector<std::string> arguments(argv, argv + argc);
    QApplication qtApp(argc, argv);
    CRAZUrezuzorerApp app(std::move(arguments), std::move(hooks));
    app.InitInstance();
    return 0;
}
