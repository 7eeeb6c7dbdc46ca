#pragma once

#include "hivemesh/transport/kernel/tz_result.h"

#include <cstdint>

// Percent-encoding of request paths and parameters, and decoding of received ones. Has no state; made on
// the stack where it is needed.
//
// Encode copies the unreserved bytes ('*', '+', '-', '.', '0'-'9', '@', 'A'-'Z', '_', 'a'-'z') and writes
// every other byte as '%' and two upper-case hexadecimal digits: '/', '~', the space, '%' and every byte
// of 0x80 and above included. Decode turns '%' and two hexadecimal digits (either case) into their byte,
// copies everything else, never decodes a '%' in one of the last two places, leaves '+' alone, and ends
// the text at a decoded zero byte.
//
// Both take a NUL-terminated input and answer UT_S_OK with the output's length (without its NUL) in
// *length; the output, with its NUL, is written only when a buffer is given, which must hold *length + 1
// bytes (ask once without a buffer for the length). A null or empty input answers UT_E_FAIL and leaves
// *length alone.
class utCUriCodec {
public:
    virtual tzResult Decode(const char* input, char* output, std::uint32_t* length);
    virtual tzResult Encode(const char* input, char* output, std::uint32_t* length);
    virtual ~utCUriCodec() = default;
};
