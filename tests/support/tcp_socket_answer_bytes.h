#pragma once

#include "port/tcp_socket_answer.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <string>
#include <sys/socket.h>

// The kernel's answers to questions about TCP sockets, written as the kernel writes them
// (port/tcp_socket_answer.h), for the tests and the fuzz target of their reader.

namespace test_support {

// One netlink message: its header, then `payload` padded to the 4-byte boundary.
inline std::string NetlinkMessage(std::uint16_t type, std::uint16_t flags, std::uint32_t sequence,
                                  const std::string& payload) {
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(sizeof header + payload.size());
    header.nlmsg_type = type;
    header.nlmsg_flags = flags;
    header.nlmsg_seq = sequence;
    std::string message(reinterpret_cast<const char*>(&header), sizeof header);
    message += payload;
    message.resize(NLMSG_ALIGN(message.size()), '\0');
    return message;
}

// The message that names the socket `facts`, of `family` (AF_INET: the ends' IPv4 addresses).
inline std::string SocketMessage(const port::TcpSocketFacts& facts, std::uint32_t sequence,
                                 std::uint16_t flags = 0, std::uint8_t family = AF_INET6) {
    inet_diag_msg message{};
    message.idiag_family = family;
    message.idiag_state = facts.state;
    message.idiag_uid = facts.uid;
    message.idiag_inode = facts.inode;
    message.id.idiag_sport = htons(facts.local.port);
    message.id.idiag_dport = htons(facts.remote.port);
    const std::size_t offset = family == AF_INET ? 12 : 0;
    std::memcpy(message.id.idiag_src, facts.local.address.data() + offset,
                facts.local.address.size() - offset);
    std::memcpy(message.id.idiag_dst, facts.remote.address.data() + offset,
                facts.remote.address.size() - offset);
    return NetlinkMessage(SOCK_DIAG_BY_FAMILY, flags, sequence,
                          std::string(reinterpret_cast<const char*>(&message), sizeof message));
}

// The end of a list; `error` is what the kernel gives when the list broke off.
inline std::string EndMessage(std::uint32_t sequence, int error = 0) {
    return NetlinkMessage(NLMSG_DONE, NLM_F_MULTI, sequence,
                          std::string(reinterpret_cast<const char*>(&error), sizeof error));
}

// The kernel's refusal of a question (-ENOENT: no such socket).
inline std::string ErrorMessage(std::uint32_t sequence, int error) {
    nlmsgerr refusal{};
    refusal.error = error;
    return NetlinkMessage(NLMSG_ERROR, 0, sequence,
                          std::string(reinterpret_cast<const char*>(&refusal), sizeof refusal));
}

} // namespace test_support
