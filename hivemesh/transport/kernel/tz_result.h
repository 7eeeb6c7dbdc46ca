#pragma once

#include <cstdint>

// Result codes of the transport. Bit 30 set means success, bit 31 set means failure; the bits between name
// the family (kernel, platform, Winsock, network, utility) and the low 20 bits identify one failure
// whatever family reported it. Callers compare these values and test their bits, so the numbers are fixed.
using tzResult = std::uint32_t;

// Kernel
inline constexpr tzResult TZ_S_OK = 0x40000000;
inline constexpr tzResult TZ_E_NOINTERFACE = 0x80010001;

// Platform layer, and Winsock errors mapped by it
inline constexpr tzResult PLF_S_OK = 0x40200000;
inline constexpr tzResult PLF_E_FAIL = 0x80200000;
inline constexpr tzResult PLF_E_NOSOCKETRECORD = 0x80210002;
inline constexpr tzResult PLF_E_INVALIDSOCKET = 0x80220004;
inline constexpr tzResult PLF_E_CONNREFUSED = 0x80220005;
inline constexpr tzResult PLF_E_ALREADY = 0x80220006;
inline constexpr tzResult PLF_E_SOCKETEXISTS = 0x80220007;
inline constexpr tzResult PLF_E_NOBUFS = 0x80220008;
inline constexpr tzResult PLF_E_INPROGRESS = 0x80220009;
inline constexpr tzResult PLF_E_WOULDBLOCK = 0x8022000A;

// Network (protocol layers)
inline constexpr tzResult NW_S_OK = 0x40300000;
inline constexpr tzResult NW_E_FAIL = 0x80300000;

// Utilities
inline constexpr tzResult UT_S_OK = 0x40600000;
inline constexpr tzResult UT_E_FAIL = 0x80600000;

// "Did it work?" looks at the success bit only.
constexpr bool tzSucceeded(tzResult code) {
    return (code & 0x40000000u) != 0;
}

// "Did it fail?" looks at the sign bit only.
constexpr bool tzFailed(tzResult code) {
    return (code & 0x80000000u) != 0;
}

// One particular failure is recognised by its low 20 bits, so a would-block is a would-block whichever
// family bits the reporting layer set.
constexpr bool tzIsSameFailure(tzResult code, tzResult failure) {
    return (code & 0xFFFFFu) == (failure & 0xFFFFFu);
}
