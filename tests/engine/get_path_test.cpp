/*
 * Checks that g_GetPath puts its base, engine and executable paths under XDG_DATA_HOME, or under
 * HOME's ".local/share" when that variable is unset. When neither variable gives a usable folder,
 * it falls back to paths relative to the working directory.
 */
#include "hivemesh/engine/get_path.h"

#include <cstdlib>
#include <gmock/gmock.h>

namespace {

struct Paths {
    std::string base;
    std::string engine;
    std::string exe;
};

// Each call reads all three paths anew, so the test sees an environment change it made just before
// the call.
Paths currentPaths() {
    Paths paths;
    g_GetPath.GetBasePath(paths.base);
    g_GetPath.GetEnginePath(paths.engine);
    g_GetPath.GetEngineExePath(paths.exe);
    return paths;
}

TEST(GetPath, FoldersLieBelowTheApplicationDataFolder) {
    // The same folder with and without a trailing '/' must give identical results, so the
    // separator is never doubled.
    for (const char* dataFolder : {"/data/home/.local/share", "/data/home/.local/share/"}) {
        setenv("XDG_DATA_HOME", dataFolder, 1);
        const Paths paths = currentPaths();
        EXPECT_EQ(paths.base, "/data/home/.local/share/Tesvar/") << dataFolder;
        EXPECT_EQ(paths.engine, "/data/home/.local/share/Tesvar/razUrezuzorV32/") << dataFolder;
        EXPECT_EQ(paths.exe, "/data/home/.local/share/Tesvar/razUrezuzorV32/RAZUrezuzorV32.exe")
            << dataFolder;
    }
    unsetenv("XDG_DATA_HOME");
    // With XDG_DATA_HOME unset, the data folder becomes HOME followed by "/.local/share".
    setenv("HOME", "/home/player", 1);
    EXPECT_EQ(currentPaths().engine, "/home/player/.local/share/Tesvar/razUrezuzorV32/");
}

TEST(GetPath, AnUnusableDataFolderGivesRelativePaths) {
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    Paths paths = currentPaths();
    EXPECT_EQ(paths.base, "Tesvar/");
    EXPECT_EQ(paths.engine, "Tesvar/razUrezuzorV32/");
    EXPECT_EQ(paths.exe, "Tesvar/razUrezuzorV32/RAZUrezuzorV32.exe");

    // A data folder longer than any path the library handles cannot be used either.
    setenv("XDG_DATA_HOME", ("/" + std::string(259, 'd')).c_str(), 1);
    // Here the data folder is 260 characters ('/' plus 259 letters), and it is dropped just like a
    // missing one.
    EXPECT_EQ(currentPaths().engine, "Tesvar/razUrezuzorV32/");
}

} // namespace
