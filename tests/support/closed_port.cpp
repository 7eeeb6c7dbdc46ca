#include "tests/support/closed_port.h"

#include <algorithm>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test_support {

ClosedPort::ClosedPort() : ClosedPort(false, {}) {}

ClosedPort::ClosedPort(const std::vector<std::uint16_t>& avoided) : ClosedPort(false, avoided) {}

ClosedPort::ClosedPort(bool shareWithAListener, const std::vector<std::uint16_t>& avoided) {
    // A port to avoid stays bound until another is had, so that the kernel hands out another each time.
    std::vector<int> avoidedFds;
    for (;;) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int share = shareWithAListener ? 1 : 0;
        if (fd_ >= 0) {
            // Sharing is set to 0 or 1 explicitly, so only ReservedPort's sockets let a later
            // SO_REUSEADDR listener bind the same address.
            setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &share, sizeof share);
        }
        // The zero-initialised port 0 makes bind choose a free port.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::abort();
        }
        // getsockname filled `address` with the port the kernel actually bound.
        port_ = ntohs(address.sin_port);
        if (std::find(avoided.begin(), avoided.end(), port_) == avoided.end()) {
            break;
        }
        avoidedFds.push_back(fd_);
    }
    for (const int fd : avoidedFds) {
        close(fd);
    }
}

ClosedPort::~ClosedPort() {
    close(fd_);
}

std::string ClosedPort::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

} // namespace test_support
