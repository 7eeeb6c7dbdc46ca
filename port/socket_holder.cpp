#include "port/socket_holder.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace port {

namespace {

namespace fs = std::filesystem;

// The executable of a running program whose file was replaced or removed reads back with this ending.
constexpr std::string_view kDeletedMark = " (deleted)";

bool IsProcessFolder(const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The path of the process's executable file as it was when the process started; empty when it cannot
// be read (another user's process, or one that ended).
std::string ExecutableOf(const fs::path& process) {
    std::error_code error;
    std::string path = fs::read_symlink(process / "exe", error).string();
    if (error) {
        return {};
    }
    if (path.ends_with(kDeletedMark)) {
        path.resize(path.size() - kDeletedMark.size());
    }
    return path;
}

bool HoldsSocket(const fs::path& process, const std::string& socketLink) {
    std::error_code error;
    for (fs::directory_iterator fd(process / "fd", error), end; !error && fd != end; fd.increment(error)) {
        std::error_code linkError;
        if (fs::read_symlink(fd->path(), linkError).native() == socketLink && !linkError) {
            return true;
        }
    }
    return false;
}

} // namespace

bool programHoldsSocket(const std::string& program, std::uint64_t socketInode) {
    std::error_code error;
    const fs::path file = fs::canonical(program, error);
    if (error || socketInode == 0) {
        return false;
    }
    const std::string socketLink = "socket:[" + std::to_string(socketInode) + "]";
    for (fs::directory_iterator process("/proc", error), end; !error && process != end;
         process.increment(error)) {
        if (IsProcessFolder(*process) && ExecutableOf(process->path()) == file.native() &&
            HoldsSocket(process->path(), socketLink)) {
            return true;
        }
    }
    return false;
}

} // namespace port
