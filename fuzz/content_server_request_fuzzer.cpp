// The content server's request handling: the input is sent as the raw bytes of a connection to a real
// server on loopback that answers from a folder, as the content server program does, and the client
// half-closes after it. The folder holds links that lead out of it (to a folder beside it and to a file
// there), and the files outside carry a marker that must never be sent. The server keeps the connection for
// the next request, so the input may hold several; what is read to the server's close must be a row of
// well-formed responses, each with a body that agrees with its Content-Length (or is empty, for HEAD).

#include "fuzz/fuzz_files.h"
#include "fuzz/require.h"
#include "tools/http_server/http_folder.h"
#include "tools/http_server/http_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using fuzz_support::Require;

constexpr std::string_view kOutsideMarker = "FUZZ-MARKER: this file lies outside the served folder";
// Longest wait for the server's bytes: far longer than one execution takes.
constexpr int kReplyWaitMs = 5000;

// The served folder, the files beside it and the server, made once for the whole run.
class ServedFolder {
public:
    ServedFolder()
        : scratch_("fuzz-content-server"), root_(scratch_.path() / "root"),
          server_([this](const http_server::RequestHead& request, http_server::Connection& connection) {
              http_server::serveFolder(root_, request, connection);
          }) {
        const fs::path outside = scratch_.path() / "outside";
        fs::create_directories(root_ / "GAMEINSTALL");
        fs::create_directories(outside);
        fuzz_support::WriteFileOrAbort(root_ / "GAMEINSTALL/filelist.txt", "game.bin\r\nsetup.exe\r\n");
        fuzz_support::WriteFileOrAbort(root_ / "game.bin", std::string(3000, 'g'));
        fuzz_support::WriteFileOrAbort(root_ / "empty.bin", "");
        fuzz_support::WriteFileOrAbort(outside / "secret.txt", std::string(kOutsideMarker));
        fuzz_support::WriteFileOrAbort(scratch_.path() / "secret.txt", std::string(kOutsideMarker));
        fs::create_directory_symlink("../outside", root_ / "escape");
        fs::create_symlink("../outside/secret.txt", root_ / "secret-link.txt");
        std::string error;
        if (!server_.start("127.0.0.1", 0, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
    }

    std::uint16_t port() const { return server_.port(); }

private:
    fuzz_support::ScratchFolder scratch_;
    fs::path root_;
    http_server::Server server_;
};

// What came back for one request: every byte, and whether the server's close was read (a reset may have
// cut the answer short).
struct Reply {
    std::string bytes;
    bool complete = false;
};

// Sends the request, half-closes and reads until the server closes.
Reply Exchange(std::uint16_t port, std::string_view request) {
    Reply reply;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        while (!request.empty()) {
            const ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                break;
            request.remove_prefix(static_cast<std::size_t>(sent));
        }
        ::shutdown(fd, SHUT_WR);
        char buffer[8192];
        pollfd waiting{fd, POLLIN, 0};
        while (::poll(&waiting, 1, kReplyWaitMs) == 1) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            reply.complete = got == 0;
            if (got <= 0)
                break;
            reply.bytes.append(buffer, static_cast<std::size_t>(got));
        }
    }
    if (fd >= 0)
        ::close(fd);
    return reply;
}

std::optional<std::uint64_t> ContentLength(std::string_view head) {
    constexpr std::string_view kName = "\r\nContent-Length: ";
    const std::size_t at = head.find(kName);
    if (at == std::string_view::npos)
        return std::nullopt;
    const char* digits = head.data() + at + kName.size();
    std::uint64_t value = 0;
    if (std::from_chars(digits, head.data() + head.size(), value).ec != std::errc{})
        return std::nullopt;
    return value;
}

constexpr std::string_view kStatusLineStart = "HTTP/1.1 ";

// Whether a response can end where `rest` begins: at the end of what was read, or before the next one. No
// served body begins like a status line.
bool AtResponseBoundary(std::string_view rest) {
    return rest.empty() || rest.starts_with(kStatusLineStart);
}

void CheckReplies(std::string_view replies) {
    while (!replies.empty()) {
        const std::size_t headEnd = replies.find("\r\n\r\n");
        Require(replies.starts_with(kStatusLineStart) && headEnd != std::string_view::npos,
                "each answer begins with an HTTP/1.1 head");
        const std::optional<std::uint64_t> length = ContentLength(replies.substr(0, headEnd + 2));
        Require(length.has_value(), "every answer carries its Content-Length");
        replies.remove_prefix(headEnd + 4);
        // The body is the announced length, or empty for HEAD.
        if (*length <= replies.size() && AtResponseBoundary(replies.substr(*length))) {
            replies.remove_prefix(*length);
        } else {
            Require(AtResponseBoundary(replies), "the body is the announced length, or empty for HEAD");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ServedFolder folder;
    const Reply reply = Exchange(folder.port(), std::string_view(reinterpret_cast<const char*>(data), size));
    Require(reply.bytes.find(kOutsideMarker) == std::string::npos,
            "nothing outside the served folder is sent");
    if (reply.complete)
        CheckReplies(reply.bytes);
    return 0;
}
