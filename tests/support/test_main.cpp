#include "hivemesh/engine/library_settings.h"
#include "tests/support/hermetic_library.h"
#include "tests/support/temp_home.h"

#include <gmock/gmock.h>
#include <memory>

namespace test_support {

namespace {

std::unique_ptr<TempHome> g_home;

// Makes the test folder (and the home in it) afresh before each test, so that a test never finds what an
// earlier one left.
class FreshHomeForEachTest : public testing::EmptyTestEventListener {
public:
    void OnTestStart(const testing::TestInfo&) override { g_home->MakeTestFolderAfresh(); }
};

// Fails the running test when it starts the library with a built-in host in place.
void FailOnBuiltInHosts(const LibrarySettings& settings) {
    for (const std::string& host : BuiltInHostsIn(settings)) {
        ADD_FAILURE() << "the library was started with a built-in host in place: " << host
                      << " (a test that starts the library keeps a test_support::HermeticLibrary)";
    }
}

} // namespace

const TempHome& currentHome() {
    return *g_home;
}

} // namespace test_support

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    test_support::g_home = std::make_unique<test_support::TempHome>();
    testing::UnitTest::GetInstance()->listeners().Append(new test_support::FreshHomeForEachTest);
    SetLibraryStartCheckForTesting(&test_support::FailOnBuiltInHosts);
    const int result = RUN_ALL_TESTS();
    SetLibraryStartCheckForTesting(nullptr);
    test_support::g_home.reset();
    return result;
}
