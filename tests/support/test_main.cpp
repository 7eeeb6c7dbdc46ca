#include "tests/support/temp_home.h"

#include <gmock/gmock.h>
#include <memory>

namespace test_support {

namespace {
std::unique_ptr<TempHome> g_home;
} // namespace

const TempHome& currentHome() {
    return *g_home;
}

} // namespace test_support

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    test_support::g_home = std::make_unique<test_support::TempHome>();
    const int result = RUN_ALL_TESTS();
    test_support::g_home.reset();
    return result;
}
