#pragma once

#include <cstdint>

// What the servers of a set saw so far.
struct ServedCounts {
    std::uint64_t connections = 0; // connections accepted
    std::uint64_t requests = 0;    // requests answered
};
