/*
 * Resolves host names to IPv4 addresses through the port resolver and formats addresses for log
 * lines. Start-up has nothing to do and answers success.
 */
#include "hivemesh/transport/platform/plf_net.h"

#include "port/resolver.h"

#include <cstdio>
#include <cstring>

tzResult plf_Net_Initialize() {
    return NW_S_OK;
}

tzResult plf_ResolveHost(const char* host, std::vector<std::uint32_t>& addresses) {
    if (!host) {
        return PLF_E_FAIL;
    }
    const std::vector<std::uint32_t> resolved = port::resolveIPv4(host);
    addresses.insert(addresses.end(), resolved.begin(), resolved.end());
    return addresses.empty() ? PLF_E_FAIL : PLF_S_OK;
}

tzResult plf_GetLoopbackAddress(std::uint32_t* address) {
    const std::vector<std::uint32_t> resolved = port::resolveIPv4("127.0.0.1");
    if (resolved.empty()) {
        return PLF_E_FAIL;
    }
    *address = resolved.front();
    return PLF_S_OK;
}

std::string plf_Net_DottedAddress(std::uint32_t address) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &address, sizeof bytes);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}
