/*
 * Gives the two response body kinds their sending: MemoryBody hands a slice of its shared string
 * to Connection::sendAll, and FileBody passes its own read-only descriptor to
 * Connection::sendFile.
 */
#include "tools/http_server/http_body.h"

#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace http_server {

bool MemoryBody::send(Connection& connection, std::uint64_t offset, std::uint64_t length) const {
    // substr shortens a length that runs past the end, but the offset must not exceed the size.
    return connection.sendAll(std::string_view(*bytes_).substr(offset, length));
}

std::unique_ptr<FileBody> FileBody::open(const std::filesystem::path& path, bool followLinks) {
    // O_NOFOLLOW makes the open fail on a symbolic link as the last component; O_CLOEXEC keeps the
    // descriptor out of child processes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        return nullptr;
    }
    struct stat status {};
    // Directories and other non-regular files are refused, and the descriptor is closed on that
    // path.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // The size is fixed at open time; a file that grows afterwards is still sent at its old size.
    return std::unique_ptr<FileBody>(new FileBody(fd, static_cast<std::uint64_t>(status.st_size)));
}

FileBody::~FileBody() {
    ::close(fd_);
}

bool FileBody::send(Connection& connection, std::uint64_t offset, std::uint64_t length) const {
    return connection.sendFile(fd_, offset, length);
}

} // namespace http_server
