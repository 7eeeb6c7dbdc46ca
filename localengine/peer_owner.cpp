#include "localengine/peer_owner.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

using NameFunction = int (*)(int, sockaddr*, socklen_t*);

std::optional<port::Ipv4Endpoint> EndpointOf(NameFunction function, int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (function(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || length != sizeof address ||
        address.sin_family != AF_INET) {
        return std::nullopt;
    }
    return port::Ipv4Endpoint{address.sin_addr.s_addr, ntohs(address.sin_port)};
}

} // namespace

std::optional<uid_t> PeerOwner(const port::TcpSocketTable& table, int fd) {
    const std::optional<port::Ipv4Endpoint> local = EndpointOf(&getsockname, fd);
    const std::optional<port::Ipv4Endpoint> peer = EndpointOf(&getpeername, fd);
    if (!local || !peer) {
        return std::nullopt;
    }
    const std::optional<port::TcpSocketRow> row = table.findConnectionPeer(*local, *peer);
    if (!row || row->inode == 0) {
        return std::nullopt;
    }
    return static_cast<uid_t>(row->uid);
}
