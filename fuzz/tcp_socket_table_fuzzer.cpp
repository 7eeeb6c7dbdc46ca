// The kernel's TCP socket table (port/tcp_socket_table.h) as the engine and the library read it to learn
// who owns the other end of a loopback connection: the input is the table's text.
//
// Every row that parses must print back, in the kernel's own layout, to a line that parses to the same
// row (nothing read is lost or made up), and a search of the whole text finds the first row that parses.

#include "fuzz/require.h"
#include "port/tcp_socket_table.h"

#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace {

using fuzz_support::Require;

// The row as the kernel prints it (net/ipv4/tcp_ipv4.c), the fields that are not read filled in.
std::string KernelLine(const port::TcpSocketRow& row) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "%4d: %08" PRIX32 ":%04X %08" PRIX32 ":%04X %02X %08X:%08X %02X:%08lX %08X %5" PRIu32
                  " %8d %" PRIu64 " 1 0000000000000000 100 0 0 10 0",
                  0, row.local.address, row.local.port, row.remote.address, row.remote.port, row.state, 0, 0,
                  0, 0ul, 0, row.uid, 0, row.inode);
    return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view table(reinterpret_cast<const char*>(data), size);
    std::optional<port::TcpSocketRow> first;
    for (std::string_view rest = table; !rest.empty();) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        if (const std::optional<port::TcpSocketRow> row = port::parseTcpSocketRow(rest.substr(0, end))) {
            Require(port::parseTcpSocketRow(KernelLine(*row)) == row, "a row printed again reads the same");
            first = first ? first : row;
        }
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    Require(port::findTcpSocketRow(table, [](const port::TcpSocketRow&) { return true; }) == first,
            "a search finds the first row");
    return 0;
}
