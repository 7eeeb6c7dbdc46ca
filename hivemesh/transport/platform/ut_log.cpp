#include "hivemesh/transport/platform/ut_log.h"

#include "hivemesh/engine/get_path.h"
#include "hivemesh/transport/platform/ut_disk.h"
#include "port/clock.h"
#include "port/mutex.h"
#include "port/process_lifetime.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

// Serialises the writers so that each line reaches the file whole. The innermost lock: nothing else is
// taken while it is held. Lives for the process, like the path below: a thread may still log while the
// process runs its exit handlers.
port::Mutex& logLock() {
    static port::ProcessLifetime<port::Mutex> lock;
    return *lock;
}

std::string buildLogPath() {
    std::string path;
    g_GetPath.GetEnginePath(path);
    path += "config/service.log";
    return path.size() > UT_MAX_PATH_LENGTH ? std::string() : path;
}

std::string localTimeText() {
    const std::time_t now = port::WallClock::to_time_t(port::wallNow());
    std::tm local{};
    char text[64] = "";
    if (localtime_r(&now, &local)) {
        std::strftime(text, sizeof text, "%F %T", &local);
    }
    return text;
}

} // namespace

std::string ut_GetLogPath() {
    // Lives for the process: a line written during the process's exit still finds its path (a destroyed
    // string gave a file name of freed bytes).
    static port::ProcessLifetime<const std::string> path(buildLogPath());
    return *path;
}

void ut_LogWrite(const char* text) {
    const std::string path = ut_GetLogPath();
    if (path.empty()) {
        return;
    }
    port::MutexLock guard(logLock());
    std::FILE* file = std::fopen(path.c_str(), "a");
    if (!file) {
        return;
    }
    std::fprintf(file, "[%s] %s\n", localTimeText().c_str(), text ? text : "");
    std::fclose(file);
}

void ut_LogPrintf(const char* format, ...) {
    char small[512];
    va_list arguments;
    va_start(arguments, format);
    va_list measuring;
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(small, sizeof small, format, measuring);
    va_end(measuring);
    if (length < 0) {
        va_end(arguments);
        return;
    }
    if (static_cast<std::size_t>(length) < sizeof small) {
        va_end(arguments);
        ut_LogWrite(small);
        return;
    }
    std::string large(static_cast<std::size_t>(length), '\0');
    std::vsnprintf(large.data(), large.size() + 1, format, arguments);
    va_end(arguments);
    ut_LogWrite(large.c_str());
}

void ut_LogReset() {
    const std::string path = ut_GetLogPath();
    if (path.empty()) {
        return;
    }
    port::MutexLock guard(logLock());
    ut_MakeDirectories(path.c_str());
    unlink(path.c_str());
    if (std::FILE* file = std::fopen(path.c_str(), "w")) {
        std::fclose(file);
    }
}
