#pragma once

#include "hivemesh/transport/kernel/tz_result.h"
#include "hivemesh/transport/kernel/tz_string.h"

#include <string>

// Conversions between UTF-8 and the "ANSI" code set: the character set of the user's locale (LC_ALL,
// LC_CTYPE, LANG), which is UTF-8 on the machines the library runs on, so that both conversions give
// valid UTF-8 back unchanged. The C and POSIX locales count as UTF-8 too: they name no character set of a
// user, and the library's own 8-bit strings are UTF-8. Both go through UTF-32: a byte sequence that is not
// valid in the source becomes U+FFFD, and a character that the target cannot hold becomes '?'. An empty
// input gives an empty output. Both answer PLF_S_OK. Safe on any thread.

tzResult plf_UTF8ToANSI(const tzCString& input, tzCString& output);
tzResult plf_ANSIToUTF8(const tzCString& input, tzCString& output);

// The iconv name of the code set in force (for example "UTF-8").
std::string plf_GetAnsiCodeSet();

// Uses the named code set in place of the locale's from now on; an empty name goes back to the locale's.
// Tests use it to reach a legacy code set on a machine whose locales are all UTF-8.
void plf_SetAnsiCodeSetForTesting(const std::string& codeSet);
