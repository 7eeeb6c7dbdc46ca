#include "fuzz/seeds/seed_maker.h"
#include "tests/support/temp_home.h"

#include <cstdio>

namespace test_support {

namespace {
const TempHome* g_home = nullptr;
} // namespace

// The fixture makers ask the test main for the running test's home; here the maker's main holds it.
const TempHome& currentHome() {
    return *g_home;
}

} // namespace test_support

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    const test_support::TempHome home;
    test_support::g_home = &home;
    const bool made = MakeSeeds(argv[1]);
    test_support::g_home = nullptr;
    if (!made)
        std::fprintf(stderr, "%s: the seeds could not be made\n", argv[0]);
    return made ? 0 : 1;
}
