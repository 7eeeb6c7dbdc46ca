/*
 * Runs nginx as a child process, with a configuration written into a fresh temporary folder,
 * listening on one free port per mirror address. Start makes the folder and picks the ports.
 * Launch then writes nginx.conf and starts the process, and WaitUntilServing polls every address
 * until all connect or the process exits. Any failure returns nullptr, and destroying the
 * half-built object kills a started nginx and removes the folder. Urls and the listen lines share
 * the port order, and Served parses the tab-separated format that Launch puts in the
 * configuration.
 */
#include "bench/rate_limited_server.h"

#include "bench/child_process.h"
#include "tests/support/local_engine_process.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The loopback address of mirror `index`: 127.0.0.1, 127.0.0.2, ... A download client limits its
// connections per host, so the mirrors are hosts of their own, as real mirrors are.
std::string MirrorHost(std::size_t index) {
    return "127.0.0." + std::to_string(index + 1);
}

// A plain TCP connect that is closed at once: success means something listens there, and a failed
// socket or refused connect counts as not answering.
bool Answers(const std::string& host, std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    address.sin_port = htons(port);
    const bool connected = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return connected;
}

std::filesystem::path MakeOwnFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/rate-limited.XXXXXX";
    // mkdtemp fills in the XXXXXX inside pattern's own buffer, so pattern then names the new
    // folder; on failure errno is left for Start's message.
    return mkdtemp(pattern.data()) != nullptr ? std::filesystem::path(pattern) : std::filesystem::path();
}

} // namespace

std::unique_ptr<RateLimitedServer> RateLimitedServer::Start(const std::filesystem::path& root,
                                                            std::size_t ports, std::uint64_t bytesPerSecond) {
    std::unique_ptr<RateLimitedServer> server(new RateLimitedServer());
    server->folder_ = MakeOwnFolder();
    if (server->folder_.empty()) {
        std::fprintf(stderr, "nginx: no folder of its own: %s\n", std::strerror(errno));
        return nullptr;
    }
    for (std::size_t i = 0; i < ports; ++i) {
        // One port per mirror, in mirror order, which both Urls and the listen lines follow.
        server->ports_.push_back(test_support::FreeLoopbackPort());
    }
    // Returning nullptr destroys `server` here, which ends a started nginx and removes its folder.
    if (!server->Launch(root, bytesPerSecond) || !server->WaitUntilServing()) {
        return nullptr;
    }
    return server;
}

RateLimitedServer::~RateLimitedServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Retries only an interrupted wait, so the process is reaped before its folder is removed.
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

std::vector<std::string> RateLimitedServer::Urls(const std::string& path) const {
    std::vector<std::string> urls;
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        urls.push_back("http://" + MirrorHost(i) + ":" + std::to_string(ports_[i]) + path);
    }
    return urls;
}

std::vector<RateLimitedServer::ServedRequest> RateLimitedServer::Served() const {
    std::vector<ServedRequest> served;
    std::ifstream log(folder_ / "access.log");
    for (std::string line; std::getline(log, line);) {
        // If the first find fails, npos + 1 wraps to 0, and the check below still skips the line.
        const std::size_t agentEnd = line.find('\t');
        const std::size_t rangeEnd = line.find('\t', agentEnd + 1);
        if (agentEnd == std::string::npos || rangeEnd == std::string::npos) {
            continue;
        }
        const std::string range = line.substr(agentEnd + 1, rangeEnd - agentEnd - 1);
        // nginx logs a missing header as "-", which becomes an empty range; strtoull reads the
        // byte count up to the first non-digit.
        served.push_back({line.substr(0, agentEnd), range == "-" ? "" : range,
                          std::strtoull(line.c_str() + rangeEnd + 1, nullptr, 10)});
    }
    return served;
}

bool RateLimitedServer::Launch(const std::filesystem::path& root, std::uint64_t bytesPerSecond) {
    const std::string folder = folder_.string();
    const std::string config = folder + "/nginx.conf";
    {
        std::ofstream out(config);
        // With daemon and master process off, nginx stays the one child whose id the destructor
        // signals; its pid and error files go into the folder of its own.
        out << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << folder << "/nginx.pid;\n"
            << "error_log " << folder << "/error.log warn;\nevents {\n    worker_connections 64;\n}\nhttp {\n"
            << "    default_type application/octet-stream;\n"
            << "    log_format served '$http_user_agent\\t$http_range\\t$body_bytes_sent';\n"
            << "    access_log " << folder << "/access.log served;\n";
        // Each temporary path is placed in the folder of its own, so nginx writes nothing in its
        // default locations.
        for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
            out << "    " << temp << "_temp_path " << folder << "/" << temp << ";\n";
        }
        out << "    sendfile on;\n    server {\n";
        // One server block listens on all mirror addresses, so every mirror serves the same root
        // under the same per-response limit.
        for (std::size_t i = 0; i < ports_.size(); ++i) {
            out << "        listen " << MirrorHost(i) << ":" << ports_[i] << ";\n";
        }
        out << "        root " << root.string() << ";\n        limit_rate " << bytesPerSecond
            << ";\n    }\n}\n";
        if (!out.flush()) {
            std::fprintf(stderr, "nginx: cannot write %s\n", config.c_str());
            return false;
        }
    }
    const std::string errorLog = folder + "/error.log";
    // -p sets the prefix to the folder, and -e sends start-up errors to the same log that
    // WaitUntilServing prints.
    pid_ = StartProgram({"nginx", "-p", folder, "-c", config, "-e", errorLog});
    return pid_ > 0;
}

bool RateLimitedServer::WaitUntilServing() {
    // 100 attempts 100 ms apart: about 10 s before giving up.
    for (int attempt = 0; attempt < 100; ++attempt) {
        bool all = true;
        for (std::size_t i = 0; i < ports_.size(); ++i) {
            all = all && Answers(MirrorHost(i), ports_[i]);
        }
        if (all) {
            return true;
        }
        // A non-blocking reap: if nginx already exited, pid_ becomes -1 so the destructor signals
        // no reused id, and the error log explains why.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            std::fprintf(stderr, "nginx ended at its start:\n");
            std::ifstream log(folder_ / "error.log");
            for (std::string line; std::getline(log, line);) {
                std::fprintf(stderr, "  %s\n", line.c_str());
            }
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "nginx does not answer on its ports\n");
    return false;
}
