#include "port/tcp_socket_table.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace port {

namespace {

constexpr char kTablePath[] = "/proc/net/tcp";
// Rows are about 150 bytes; a longer line is no row.
constexpr std::size_t kMaxLineLength = 512;
constexpr std::size_t kReadSize = 64 * 1024;
// The kernel writes the table a page at a time and finds its place again by counting rows, so a row that
// stays all along is passed over when rows before it went away meanwhile: a search that finds nothing reads
// the table again, this many times in all.
constexpr int kReadings = 3;

// The fields of a row by their place among the line's words.
constexpr std::size_t kLocalField = 1;
constexpr std::size_t kRemoteField = 2;
constexpr std::size_t kStateField = 3;
constexpr std::size_t kUidField = 7;
constexpr std::size_t kInodeField = 9;
constexpr std::size_t kFieldsRead = kInodeField + 1;

// The first kFieldsRead words of the line; false when it has fewer.
bool SplitWords(std::string_view line, std::array<std::string_view, kFieldsRead>& words) {
    std::size_t count = 0;
    std::size_t at = 0;
    while (count < words.size()) {
        at = line.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) {
            return false;
        }
        const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
        words[count++] = line.substr(at, end - at);
        at = end;
    }
    return true;
}

template <class Number> bool ParseWhole(std::string_view text, int base, Number& out) {
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, out, base);
    return !text.empty() && error == std::errc{} && stop == end;
}

// Exactly `digits` hexadecimal digits.
template <class Number> bool ParseHex(std::string_view text, std::size_t digits, Number& out) {
    return text.size() == digits &&
           text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos &&
           ParseWhole(text, 16, out);
}

// "0100007F:947E": the address as the kernel prints its 32 bits (network byte order read as a number of
// this machine), the port as a number.
bool ParseEndpoint(std::string_view text, Ipv4Endpoint& endpoint) {
    return text.size() == 13 && text[8] == ':' && ParseHex(text.substr(0, 8), 8, endpoint.address) &&
           ParseHex(text.substr(9), 4, endpoint.port);
}

// The slot number: decimal digits and a colon.
bool IsSlot(std::string_view text) {
    unsigned long slot = 0;
    return text.size() >= 2 && text.back() == ':' && ParseWhole(text.substr(0, text.size() - 1), 10, slot);
}

} // namespace

std::optional<TcpSocketRow> parseTcpSocketRow(std::string_view line) {
    std::array<std::string_view, kFieldsRead> words;
    TcpSocketRow row;
    if (line.size() > kMaxLineLength || !SplitWords(line, words) || !IsSlot(words[0]) ||
        !ParseEndpoint(words[kLocalField], row.local) || !ParseEndpoint(words[kRemoteField], row.remote) ||
        !ParseHex(words[kStateField], 2, row.state) || !ParseWhole(words[kUidField], 10, row.uid) ||
        !ParseWhole(words[kInodeField], 10, row.inode)) {
        return std::nullopt;
    }
    return row;
}

std::optional<TcpSocketRow> findTcpSocketRow(std::string_view table, const TcpRowMatch& matches) {
    while (!table.empty()) {
        const std::size_t end = std::min(table.find('\n'), table.size());
        const std::optional<TcpSocketRow> row = parseTcpSocketRow(table.substr(0, end));
        if (row && matches(*row)) {
            return row;
        }
        table.remove_prefix(std::min(end + 1, table.size()));
    }
    return std::nullopt;
}

TcpSocketTable::TcpSocketTable() : fd_(::open(kTablePath, O_RDONLY | O_CLOEXEC)) {}

TcpSocketTable::~TcpSocketTable() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::optional<TcpSocketRow> TcpSocketTable::find(const TcpRowMatch& matches) const {
    std::optional<TcpSocketRow> found;
    for (int reading = 0; reading < kReadings && !found; ++reading) {
        found = FindInOneReading(matches);
    }
    return found;
}

std::optional<TcpSocketRow> TcpSocketTable::FindInOneReading(const TcpRowMatch& matches) const {
    if (fd_ < 0) {
        return std::nullopt;
    }
    // Whole lines are searched as they come; an unfinished line waits for the next read, and a line too
    // long to be a row is skipped up to its end. A read from offset 0 makes the kernel write the table anew.
    std::string pending;
    bool skippingLine = false;
    std::optional<TcpSocketRow> found;
    std::array<char, kReadSize> buffer;
    off_t offset = 0;
    while (!found) {
        const ssize_t got = ::pread(fd_, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            found = skippingLine ? std::nullopt : findTcpSocketRow(pending, matches);
            break;
        }
        offset += got;
        pending.append(buffer.data(), static_cast<std::size_t>(got));
        if (skippingLine) {
            const std::size_t end = pending.find('\n');
            pending.erase(0, end == std::string::npos ? pending.size() : end + 1);
            skippingLine = end == std::string::npos;
        }
        const std::size_t lastEnd = pending.rfind('\n');
        if (lastEnd != std::string::npos) {
            found = findTcpSocketRow(std::string_view(pending).substr(0, lastEnd), matches);
            pending.erase(0, lastEnd + 1);
        }
        if (pending.size() > kMaxLineLength) {
            pending.clear();
            skippingLine = true;
        }
    }
    return found;
}

std::optional<TcpSocketRow> TcpSocketTable::findConnectionPeer(const Ipv4Endpoint& local,
                                                               const Ipv4Endpoint& remote) const {
    return find([&](const TcpSocketRow& row) { return row.local == remote && row.remote == local; });
}

std::optional<TcpSocketRow> TcpSocketTable::findLoopbackListener(std::uint16_t port) const {
    const std::uint32_t loopback = loopbackAddress();
    return find([&](const TcpSocketRow& row) {
        return row.state == kTcpStateListen && row.local.port == port &&
               (row.local.address == loopback || row.local.address == 0);
    });
}

} // namespace port
