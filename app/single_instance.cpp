/*
 * Keeps one downloader running per built-in file list and lets a later start bring the running one
 * to the front. Names become hashed file names inside a private runtime folder. An exclusive flock
 * on a lock file there decides which process is first, and the first listens on a local socket
 * named from the window title. A later process connects to that socket; the server emits
 * activationRequested for each connection, and ActivateWindowTitled raises the window with that
 * title, or the modal dialog open over it.
 */
#include "app/single_instance.h"

#include "app/app_settings.h"
#include "app/texts.h"

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kMaxMutexNameCharacters = 260;
// Keeps the socket path within the 107 bytes a local socket address holds, also below deep folders.
constexpr std::size_t kMaxReadableNamePart = 24;
constexpr char kRuntimeFolderName[] = "falmire-downloader";

// Hashes every byte, so names stay distinct after SafeFileNameFor truncates them and replaces
// their characters.
std::uint64_t Fnv1a64(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// The first `count` characters of a UTF-8 text.
std::string FirstCharacters(const std::string& text, std::size_t count) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only bytes that start a character are counted, not continuation bytes of the form
        // 10xxxxxx. For count 2 and "abc", the third start byte at index 2 returns "ab".
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && characters++ == count) {
            return text.substr(0, i);
        }
    }
    return text;
}

std::string AbsoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    // A relative value is treated like an unset one.
    return value && value[0] == '/' ? value : "";
}

// Makes `folder` with mode 0700 when missing, and accepts it only when it is a real folder of ours that
// nobody else can enter.
bool MakePrivateFolder(const std::string& folder) {
    // EEXIST is accepted so that an existing folder is checked below instead of being rejected.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat info;
    // lstat does not follow a symlink, so a link in the folder's place fails S_ISDIR; the folder
    // must also belong to the effective user and have no group or other permission bits.
    return lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 077) == 0;
}

} // namespace

std::string SingleInstanceMutexName() {
    return FirstCharacters(std::string("QZT-Downloader::") + BuiltInFileListUrl(), kMaxMutexNameCharacters);
}

std::string MainWindowTitle(const std::string& exeBaseName) {
    return exeBaseName + kWindowTitleSeparator + kAppDisplayName;
}

std::string PrivateRuntimeFolder() {
    std::string base = AbsoluteEnv("XDG_RUNTIME_DIR");
    if (base.empty()) {
        base = AbsoluteEnv("XDG_CACHE_HOME");
    }
    // The result of this mkdir is not checked; if the folder is missing, the mkdir in
    // MakePrivateFolder fails instead.
    if (base.empty() && !AbsoluteEnv("HOME").empty()) {
        base = AbsoluteEnv("HOME") + "/.cache";
        mkdir(base.c_str(), 0700);
    }
    if (base.empty()) {
        return {};
    }
    const std::string folder = base + "/" + kRuntimeFolderName;
    // The folder ends with '/', so callers append a file name directly; empty means no lock or
    // socket can be made.
    return MakePrivateFolder(folder) ? folder + "/" : std::string();
}

std::string SafeFileNameFor(const std::string& text) {
    std::string name;
    // Keeps at most 24 bytes and replaces every byte other than ASCII letters, digits, '.', '-'
    // and '_' with '_', so a multi-byte character becomes several underscores.
    for (const char c : text.substr(0, kMaxReadableNamePart)) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '-' || c == '_';
        name += kept ? c : '_';
    }
    char hash[20];
    // The '-', 16 hex digits and the terminator use 18 of the 20 bytes.
    std::snprintf(hash, sizeof hash, "-%016llx", static_cast<unsigned long long>(Fnv1a64(text)));
    return name + hash;
}

SingleInstanceLock::~SingleInstanceLock() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

SingleInstanceLock::State SingleInstanceLock::Acquire(const std::string& mutexName) {
    const std::string folder = PrivateRuntimeFolder();
    // Acquire on an object that already holds a lock answers Unavailable instead of opening the
    // file again.
    if (folder.empty() || fd_ >= 0) {
        return State::Unavailable;
    }
    const std::string path = folder + SafeFileNameFor(mutexName) + ".lock";
    // O_NOFOLLOW refuses a symlink at the lock path, and O_CLOEXEC keeps the descriptor out of
    // started programs.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return State::Unavailable;
    }
    // The lock lasts while fd_ stays open, until the destructor closes it or the process ends.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Only EWOULDBLOCK means another process holds the lock; any other error gives
        // Unavailable.
        const bool held = errno == EWOULDBLOCK;
        close(fd);
        return held ? State::AlreadyRunning : State::Unavailable;
    }
    fd_ = fd;
    return State::First;
}

std::string ActivationSocketPath(const std::string& windowTitle) {
    const std::string folder = PrivateRuntimeFolder();
    return folder.empty() ? std::string() : folder + SafeFileNameFor(windowTitle) + ".sock";
}

ActivationServer::ActivationServer(QObject* parent) : QObject(parent), server_(new QLocalServer(this)) {
    connect(server_, &QLocalServer::newConnection, this, &ActivationServer::onNewConnection);
}

bool ActivationServer::Listen(const std::string& windowTitle) {
    const QString path = QString::fromStdString(ActivationSocketPath(windowTitle));
    if (path.isEmpty()) {
        return false;
    }
    // Removes a leftover socket file at the path so that listen can bind it.
    QLocalServer::removeServer(path);
    // UserAccessOption limits connections to the same user.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    return server_->listen(path);
}

void ActivationServer::onNewConnection() {
    // Drains every pending connection: each one counts as a single request, and the client is
    // deleted once it disconnects.
    while (QLocalSocket* client = server_->nextPendingConnection()) {
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        client->disconnectFromServer();
        emit activationRequested();
    }
}

bool RequestActivation(const std::string& windowTitle, int timeoutMs) {
    const std::string path = ActivationSocketPath(windowTitle);
    if (path.empty()) {
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path));
    // Connecting is the whole request and no data is sent, so false means nothing accepted within
    // timeoutMs.
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    socket.disconnectFromServer();
    return true;
}

bool ActivateWindowTitled(const QString& windowTitle) {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->windowTitle() != windowTitle) {
            continue;
        }
        if (window->isMinimized()) {
            window->showNormal();
        }
        QWidget* popup = QApplication::activeModalWidget();
        // An open modal dialog is brought forward in place of the window, because it holds the
        // input while it runs.
        QWidget* front = popup ? popup : window;
        front->raise();
        front->activateWindow();
        return true;
    }
    return false;
}
