#pragma once

#include <cstdint>
#include <string>

namespace port {

// Whether a running process of the program file at `program` holds the socket with inode `socketInode`
// (port/tcp_socket_query.h gives a socket's inode): among the processes whose executable is that file, one
// has a descriptor of the socket. A program file replaced while its process runs still counts as the file
// at that path. Processes of other users cannot be looked into and never count; neither does anything
// when `program` does not exist or the inode is 0.
bool programHoldsSocket(const std::string& program, std::uint64_t socketInode);

} // namespace port
