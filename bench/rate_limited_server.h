#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

// nginx (from PATH, Debian's nginx-light) serving one folder as several mirrors, each on a loopback address
// of its own (127.0.0.1, 127.0.0.2, ...) and a free port, each response limited to `bytesPerSecond`
// (limit_rate): a server that caps every connection.
// It runs as one process of the invoking user, without a master process, with its configuration, logs and
// temporary files in a folder of its own (mkdtemp under $TMPDIR, else /tmp), which the destructor removes
// after it ended the process by its id. Its access log keeps a line a request (Served reads it).
class RateLimitedServer {
public:
    // Starts nginx and waits until every port answers; nullptr (with the reason on stderr) when it cannot.
    static std::unique_ptr<RateLimitedServer> Start(const std::filesystem::path& root, std::size_t ports,
                                                    std::uint64_t bytesPerSecond);
    ~RateLimitedServer();
    RateLimitedServer(const RateLimitedServer&) = delete;
    RateLimitedServer& operator=(const RateLimitedServer&) = delete;

    // The URL of `path` (beginning with '/') on each mirror, in order.
    std::vector<std::string> Urls(const std::string& path) const;

    // A request that nginx has ended (answered whole, or cut off when the client went away).
    struct ServedRequest {
        std::string userAgent;
        std::string range;       // the Range header, empty without one
        std::uint64_t bytes = 0; // the body's bytes handed to the client's connection
    };
    // The requests ended so far, in the order they ended.
    std::vector<ServedRequest> Served() const;

private:
    RateLimitedServer() = default;
    bool Launch(const std::filesystem::path& root, std::uint64_t bytesPerSecond);
    bool WaitUntilServing();

    std::filesystem::path folder_; // made by Start; empty until then
    std::vector<std::uint16_t> ports_;
    pid_t pid_ = -1;
};
