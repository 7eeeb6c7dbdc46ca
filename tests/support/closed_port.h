#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// A loopback port where nothing listens, held for the object's life: a socket bound to 127.0.0.1 that
// never listens, so that a connection there is refused and no other program can listen there meanwhile
// (the socket does not allow its address to be shared). Aborts the test program when no port can be had.
class ClosedPort {
public:
    ClosedPort();
    // Never one of the ports `avoided`: the kernel hands out a program's fixed ports (the library's built-in
    // ones lie in its range) as readily as any other.
    explicit ClosedPort(const std::vector<std::uint16_t>& avoided);
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by `path`.
    std::string url(const std::string& path) const;

private:
    friend class ReservedPort;
    // Binds to a port of the kernel's choice on 127.0.0.1 other than the `avoided` ones, sharing the address
    // with a later listener when asked.
    ClosedPort(bool shareWithAListener, const std::vector<std::uint16_t>& avoided);

    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// A loopback port kept for a program of the test that will listen there (the engine program): held for the
// object's life by a socket bound to 127.0.0.1 that never listens, and that shares its address, so that the
// kernel hands the port to nothing else (no other bind, no outgoing connection's own end) while a program
// that shares addresses too (SO_REUSEADDR, as the engine does) can listen there, also again after it ended.
// Unlike a port found free and given back, it cannot be taken by another test running at the same time.
class ReservedPort {
public:
    ReservedPort() : held_(true, {}) {}
    // Never one of the ports `avoided`.
    explicit ReservedPort(const std::vector<std::uint16_t>& avoided) : held_(true, avoided) {}

    std::uint16_t port() const { return held_.port(); }

private:
    ClosedPort held_;
};

} // namespace test_support
