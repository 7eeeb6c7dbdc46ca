#include "tests/engine/library_fixture.h"
#include "tests/support/hermetic_library.h"

#include <cstdlib>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>

namespace library_test {
namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::IsEmpty;

// What the test programs' start check finds in the settings: nothing in the hermetic ones, and each
// built-in host that a test left in place.
TEST(LibraryStartCheckTest, NamesEveryBuiltInHostLeftInPlace) {
    test_support::HermeticLibrary hosts;
    EXPECT_THAT(test_support::BuiltInHostsIn(hosts.Settings()), IsEmpty());

    const LibrarySettings builtIn = DefaultLibrarySettings();
    const std::string builtInOrigin = builtIn.updateManifestUrl.substr(
        0, builtIn.updateManifestUrl.find('/', std::string("http://").size()));
    const struct {
        const char* name;
        std::function<void(LibrarySettings&)> change;
        const char* found; // empty: nothing found
    } cases[] = {
        {"the built-in manifest URL",
         [&](LibrarySettings& s) { s.updateManifestUrl = builtIn.updateManifestUrl; },
         "the update manifest URL"},
        {"another path on the manifest's host",
         [&](LibrarySettings& s) { s.updateManifestUrl = builtInOrigin + "/x.xml"; },
         "the update manifest URL"},
        {"the built-in engine port", [&](LibrarySettings& s) { s.enginePort = builtIn.enginePort; },
         "the engine port"},
        {"the built-in agent port", [&](LibrarySettings& s) { s.agentPort = builtIn.agentPort; },
         "the agent port"},
        {"an engine port variable left unset", [](LibrarySettings&) { unsetenv("HIVEMESH_ENGINE_PORT"); },
         "its built-in port"},
        {"an engine port variable of another port",
         [](LibrarySettings&) { setenv("HIVEMESH_ENGINE_PORT", "1", 1); }, "port 1 (HIVEMESH_ENGINE_PORT)"},
        {"a manifest on a loopback port of the test's own",
         [&](LibrarySettings& s) {
             s.updateManifestUrl =
                 hosts.Closed().url("/tesvar/razurezuzor/update/v3_32/_360_razurezuzor_updater.xml");
         },
         ""},
    };
    for (const auto& c : cases) {
        test_support::HermeticLibrary caseHosts;
        LibrarySettings settings = caseHosts.Settings();
        c.change(settings);
        SetLibrarySettingsForTesting(settings);
        const std::vector<std::string> found = test_support::BuiltInHostsIn(settings);
        if (std::string(c.found).empty()) {
            EXPECT_THAT(found, IsEmpty()) << c.name;
        } else {
            EXPECT_THAT(found, Contains(HasSubstr(c.found))) << c.name;
        }
    }
}

// A start with a built-in host in place fails the test that made it, on the thread that started the
// library. Without an engine road and without jobs nothing reaches that host.
TEST(LibraryStartCheckTest, FailsATestThatStartsTheLibraryWithABuiltInHost) {
    test_support::HermeticLibrary hosts;
    CJobManager::SetDownloaderFactories(nullptr, nullptr);
    LibrarySettings settings = hosts.Settings();
    settings.updateManifestUrl = DefaultLibrarySettings().updateManifestUrl;
    hosts.Apply(settings);
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(Hivemesh_InitializeEX(0, nullptr, nullptr), HIVEMESH_OK),
                            "the library was started with a built-in host in place: the update manifest URL");
    EXPECT_EQ(Hivemesh_Finalize(), HIVEMESH_OK);
}

} // namespace
} // namespace library_test
