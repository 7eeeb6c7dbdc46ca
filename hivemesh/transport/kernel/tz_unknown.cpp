/*
 * Default QueryInterface for classes that expose no interface beyond tzIUnknown.
 */
#include "hivemesh/transport/kernel/tz_unknown.h"

tzResult tzIUnknown::QueryInterface(std::uint32_t /*interfaceId*/, void** /*out*/) {
    return TZ_E_NOINTERFACE;
}
