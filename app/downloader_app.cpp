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
    : m_argv(std::move(argv)), m_hooks(std::move(hooks)) {}

CRAZUrezuzorerApp::~CRAZUrezuzorerApp() = default;

std::string CRAZUrezuzorerApp::GetMainWindowTitle() const {
    return MainWindowTitle(m_exeBaseName);
}

bool CRAZUrezuzorerApp::InitInstance() {
    ParseCommandLine(m_argv, m_cmdInfo);
    m_exeBaseName = ExecutableBaseName(m_argv.empty() ? std::string() : m_argv.front());

    if (AnotherCopyRuns()) {
        return false;
    }

    // The caption of the boxes that name no caption of their own, and the icon of the windows that name
    // no icon of their own.
    QCoreApplication::setApplicationName(QString::fromUtf8(kAppDisplayName));
    QApplication::setWindowIcon(FalmireIcon());
    if (m_hooks.runMainDialog) {
        m_hooks.runMainDialog(*this);
    }
    return false;
}

// Applies the single-instance rule. True when this copy must end: another copy runs and was asked to
// come to the front. When the box gives no OK, this copy goes on without the protection.
bool CRAZUrezuzorerApp::AnotherCopyRuns() {
    const std::string title = GetMainWindowTitle();
    switch (m_instanceLock.Acquire(SingleInstanceMutexName())) {
    case SingleInstanceLock::State::First:
        m_activationServer = std::make_unique<ActivationServer>();
        QObject::connect(m_activationServer.get(), &ActivationServer::activationRequested, [this, title] {
            ActivateWindowTitled(QString::fromStdString(title));
            if (m_hooks.onActivationRequest) {
                m_hooks.onActivationRequest();
            }
        });
        m_activationServer->Listen(title);
        return false;
    case SingleInstanceLock::State::AlreadyRunning:
        if (!m_hooks.messageBox || m_hooks.messageBox(kAlreadyRunningText, kAppDisplayName) != kIdOk) {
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
