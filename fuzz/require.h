#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz_support {

// Ends the fuzz target with a message when a property of the code under test does not hold; libFuzzer and
// the replay driver both report the abort as a crash, with the input that caused it.
inline void Require(bool holds, const char* property) {
    if (!holds) {
        std::fprintf(stderr, "property does not hold: %s\n", property);
        std::abort();
    }
}

} // namespace fuzz_support
