/*
 * Checks port::applicationDataFolder against combinations of XDG_DATA_HOME and HOME. An absolute
 * XDG_DATA_HOME wins; otherwise an absolute HOME gives HOME/.local/share. Every answer ends in a
 * slash, and the answer is empty when neither variable yields an absolute path.
 */
#include "port/folders.h"

#include <cstdlib>
#include <gmock/gmock.h>
#include <optional>

namespace {

// Unsetting rather than setting to empty lets the table tell an absent variable from an empty one.
// The change stays in the process environment after the test.
void setOrUnset(const char* name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

struct DataFolderCase {
    std::optional<std::string> xdgDataHome;
    std::optional<std::string> home;
    std::string expected;
};

TEST(Folders, ApplicationDataFolderFollowsXdgThenHome) {
    const DataFolderCase cases[] = {
        {"/x/data", "/h", "/x/data/"},
        {"/x/data/", "/h", "/x/data/"},
        {std::nullopt, "/h", "/h/.local/share/"},
        {std::nullopt, "/h/", "/h/.local/share/"},
        {"", "/h", "/h/.local/share/"},              // empty counts as unset
        {"relative/data", "/h", "/h/.local/share/"}, // relative values are ignored
        {std::nullopt, std::nullopt, ""},
        {std::nullopt, "relative-home", ""},
    };
    for (const DataFolderCase& c : cases) {
        setOrUnset("XDG_DATA_HOME", c.xdgDataHome);
        setOrUnset("HOME", c.home);
        EXPECT_EQ(port::applicationDataFolder(), c.expected)
            << "XDG_DATA_HOME=" << c.xdgDataHome.value_or("(unset)")
            << " HOME=" << c.home.value_or("(unset)");
    }
}

} // namespace
