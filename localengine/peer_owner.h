#pragma once

#include "port/tcp_socket_query.h"

#include <optional>
#include <sys/types.h>

// Who is at the other end of an accepted loopback connection. The engine writes files wherever a job
// says, as the user it runs as, so it serves that user's own processes only: the kernel names the owner of
// the peer's socket, asked for that socket alone (port/tcp_socket_query.h), whichever family the peer's
// socket has. The peer's socket must still be held by a process (a nonzero inode): a client that closed
// before it was looked at is not served either.

// The owner of the peer's end of the connection `fd`, asked through `query`; nothing when the connection's
// ends cannot be read, or the peer's socket is no longer held by any process or the kernel does not know it.
std::optional<uid_t> PeerOwner(const port::TcpSocketQuery& query, int fd);
