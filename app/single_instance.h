#pragma once

#include <QObject>
#include <string>

class QLocalServer;

// One running copy per user: the first copy holds an exclusive lock and listens for activation requests;
// a later copy finds the lock taken, asks the first to come to the front and ends.

// "QZT-Downloader::<built-in file-list URL>", cut to 260 characters.
std::string SingleInstanceMutexName();

// The main window's title: "<executable base name> - Falmire Downloader".
std::string MainWindowTitle(const std::string& exeBaseName);

// A private folder of the user's (mode 0700) for the lock and the activation socket: below
// $XDG_RUNTIME_DIR, else below the cache folder. Ends with '/'; empty when none can be made.
std::string PrivateRuntimeFolder();

// A file name made from any text: letters, digits, '.', '-' and '_' kept, everything else written as '_',
// cut to a safe length and followed by a hash of the whole text so that different texts stay apart.
std::string SafeFileNameFor(const std::string& text);

// An exclusive lock on a file named from the mutex name, held until the object or the process ends.
class SingleInstanceLock {
public:
    enum class State {
        First,          // this copy holds the lock
        AlreadyRunning, // another copy holds it
        Unavailable,    // no lock could be had for another reason: run without the protection
    };

    SingleInstanceLock() = default;
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    State Acquire(const std::string& mutexName);

private:
    int fd_ = -1;
};

// The socket path the first copy listens on for a window title.
std::string ActivationSocketPath(const std::string& windowTitle);

// Listens for activation requests of later copies; each accepted request emits activationRequested.
class ActivationServer : public QObject {
    Q_OBJECT
public:
    explicit ActivationServer(QObject* parent = nullptr);

    // Listens on the socket for `windowTitle`; a stale socket of an ended copy is replaced (only the holder
    // of the lock calls this). False when it cannot listen.
    bool Listen(const std::string& windowTitle);

signals:
    void activationRequested();

private:
    void onNewConnection();

    QLocalServer* server_;
};

// Asks the copy that listens for `windowTitle` to come to the front. False when none answers in time.
bool RequestActivation(const std::string& windowTitle, int timeoutMs);

// Brings the top-level window titled `windowTitle` to the front: restored when minimised, then its active
// modal dialog (or the window itself) raised and activated. False when no such window exists.
bool ActivateWindowTitled(const QString& windowTitle);
