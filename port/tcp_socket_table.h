#pragma once

#include "port/socket.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

// The kernel's table of this machine's IPv4 TCP sockets (/proc/net/tcp): for each socket its two
// endpoints, its state, the user that owns it and the inode that stands for it. Both ends of a loopback
// connection are rows of the table, so the row of the other end of one of our connections is the one whose
// local endpoint is our remote one and whose remote endpoint is our local one. That is how the engine
// program learns which user connected to it, and how the library learns whose program listens on the
// engine port: one implementation for both sides.
//
// The text comes from the kernel, yet it is read as untrusted input (a fuzz target drives the parser): a
// row that does not hold the layout is skipped, a line longer than any row is passed over, and nothing is
// sized from the text. The table is read as a stream and the search stops at the first match, so a machine
// with many sockets costs time, not memory.

namespace port {

// TCP states as the table gives them (the kernel's numbering).
inline constexpr std::uint8_t kTcpStateEstablished = 0x01;
inline constexpr std::uint8_t kTcpStateListen = 0x0A;

// One row of the table.
struct TcpSocketRow {
    Ipv4Endpoint local;      // address in network byte order, port in host byte order
    Ipv4Endpoint remote;     // 0.0.0.0:0 for a listening socket
    std::uint8_t state = 0;  // kTcpState*
    std::uint32_t uid = 0;   // the owner: the user whose process made the socket (an accepted socket
                             // inherits the owner of its listening socket)
    std::uint64_t inode = 0; // 0 while no process holds the socket: not yet accepted, closed, in time-wait

    bool operator==(const TcpSocketRow&) const = default;
};

// Parses one line of the table: "sl: local remote st tx:rx tr:when retrnsmt uid timeout inode ...", the
// endpoints as hexadecimal address:port. Nothing for the heading line or any line that does not hold the
// layout.
std::optional<TcpSocketRow> parseTcpSocketRow(std::string_view line);

using TcpRowMatch = std::function<bool(const TcpSocketRow&)>;

// The first row of `table` (the table's whole text) for which `matches` holds.
std::optional<TcpSocketRow> findTcpSocketRow(std::string_view table, const TcpRowMatch& matches);

// The kernel's table, kept open: each search reads it afresh from its start through the same descriptor,
// so that a program at its descriptor limit can still search it (the engine looks up each connection it
// accepts, also when the connection took its last descriptor). A search answers what the table holds at
// that moment; nothing when no row matches or the table cannot be read. Since the kernel writes the table
// page by page, a row can be passed over while other sockets come and go: a search that finds nothing reads
// the table again, three times in all.
class TcpSocketTable {
public:
    TcpSocketTable();
    ~TcpSocketTable();
    TcpSocketTable(const TcpSocketTable&) = delete;
    TcpSocketTable& operator=(const TcpSocketTable&) = delete;

    // The first row for which `matches` holds.
    std::optional<TcpSocketRow> find(const TcpRowMatch& matches) const;
    // The row of the other end of a loopback connection whose ends are `local` (ours) and `remote`.
    std::optional<TcpSocketRow> findConnectionPeer(const Ipv4Endpoint& local,
                                                   const Ipv4Endpoint& remote) const;
    // The row of the socket that listens at `port` on 127.0.0.1 or on every address.
    std::optional<TcpSocketRow> findLoopbackListener(std::uint16_t port) const;

private:
    std::optional<TcpSocketRow> FindInOneReading(const TcpRowMatch& matches) const;

    int fd_; // -1 when the table could not be opened
};

} // namespace port
