#pragma once

// What the tests of the transport's sockets share: the loopback address, and a socket record that the test
// owns.

#include "hivemesh/transport/platform/plf_socket.h"
#include "port/socket.h"

#include <cstdint>

namespace socket_test {

// 127.0.0.1 in network byte order.
inline const std::uint32_t kLoopback = port::loopbackAddress();

// A record pointer that closes its record at the end of the test.
struct Record {
    plfSocket* record = nullptr;
    ~Record() { plf_Socket_Close(record); }
    plfSocket* operator->() const { return record; }
};

} // namespace socket_test
