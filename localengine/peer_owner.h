#pragma once

#include "port/tcp_socket_table.h"

#include <optional>
#include <sys/types.h>

// Who is at the other end of an accepted loopback connection. The engine writes files wherever a job
// says, as the user it runs as, so it serves that user's own processes only: the kernel's socket table
// (port/tcp_socket_table.h) names the owner of the peer's socket. The peer's socket must still be held by a
// process (a nonzero inode): a client that closed before it was looked at is not served either.

// The owner of the peer's end of the connection `fd`, looked up in `table`; nothing when the connection is
// not IPv4, or the peer's socket is no longer held by any process or cannot be found.
std::optional<uid_t> PeerOwner(const port::TcpSocketTable& table, int fd);
