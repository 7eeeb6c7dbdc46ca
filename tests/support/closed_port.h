#pragma once

#include <cstdint>
#include <string>

namespace test_support {

// A loopback port where nothing listens, held for the object's life: a socket bound to 127.0.0.1 that
// never listens, so that a connection there is refused and no other program can listen there meanwhile
// (the socket does not allow its address to be shared). Aborts the test program when no port can be had.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path) const;

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace test_support
