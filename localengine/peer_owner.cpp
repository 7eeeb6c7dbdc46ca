/*
 * Reads the connection's two addresses and asks the query for the peer socket that matches them.
 * It returns that socket's owner only while some process still holds it.
 */
#include "localengine/peer_owner.h"

std::optional<uid_t> PeerOwner(const port::TcpSocketQuery& query, int fd) {
    const std::optional<port::TcpConnectionEnds> ends = port::tcpConnectionEnds(fd);
    if (!ends) {
        return std::nullopt;
    }
    const std::optional<port::TcpSocketFacts> peer = query.findConnectionPeer(ends->local, ends->remote);
    if (!peer || peer->inode == 0) {
        return std::nullopt;
    }
    return static_cast<uid_t>(peer->uid);
}
