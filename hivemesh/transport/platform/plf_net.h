#pragma once

#include "hivemesh/transport/kernel/tz_result.h"

#include <cstdint>
#include <string>
#include <vector>

// Network start-up and host-name resolution of the transport.

// Linux needs no socket library start-up; answers NW_S_OK like a granted version 2.2.
tzResult plf_Net_Initialize();

// Appends every IPv4 address of the host (network byte order, in the resolver's order) to `addresses`.
// PLF_S_OK when `addresses` is not empty afterwards, else PLF_E_FAIL (also for a null name).
tzResult plf_ResolveHost(const char* host, std::vector<std::uint32_t>& addresses);

// The first address of "127.0.0.1" (network byte order); PLF_E_FAIL when the lookup fails.
tzResult plf_GetLoopbackAddress(std::uint32_t* address);

// "a.b.c.d" of an IPv4 address in network byte order, for log lines.
std::string plf_Net_DottedAddress(std::uint32_t address);
