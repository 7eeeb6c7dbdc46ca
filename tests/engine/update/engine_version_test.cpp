/*
 * Tests GetFileVersionString and GetEngineVersion by building version blocks from specs, stamping
 * them into programs under the test home and reading the FileVersion back. Before each case the
 * user's language is set through the environment, so the tests can check which translation's table
 * is chosen. Every case starts from a sentinel output string, which lets the tests show that a
 * failed lookup leaves the output unchanged. Further tests cover inputs that give no version, a
 * program stamped by the build, and a PE image that carries a version resource.
 */
#include "hivemesh/engine/get_path.h"
#include "hivemesh/engine/update/engine_version.h"
#include "tests/support/signed_pe_fixture.h"
#include "tests/support/temp_home.h"
#include "tests/support/version_fixture.h"
#include "tools/version_stamp/version_block_writer.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using version_stamp::StringTable;
using version_stamp::Translation;
using version_stamp::VersionBlockSpec;
using version_stamp::writeVersionBlock;

// Each case passes its own name, so no case reads a program stamped for an earlier one; the path
// under the home's programs folder is what the caller then reads from.
fs::path Stamped(const std::string& name, const VersionBlockSpec& spec) {
    const fs::path program = test_support::currentHome().root() / "programs" / name;
    test_support::StampProgram(VERSION_TARGET_PATH, program, writeVersionBlock(spec));
    return program;
}

// LC_ALL and LC_MESSAGES take precedence over LANG in POSIX locale lookup, so both are cleared to
// let LANG alone decide the user's language.
void SetUserLanguage(const char* lang) {
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", lang, 1);
}

VersionBlockSpec Spec(std::vector<StringTable> tables, std::vector<Translation> translations) {
    VersionBlockSpec spec;
    spec.tables = std::move(tables);
    spec.translations = std::move(translations);
    return spec;
}

TEST(EngineVersion, FileVersionOfStampedPrograms) {
    struct Case {
        const char* what;
        VersionBlockSpec spec;
        const char* lang;
        bool found;
        const char* version;
    };
    // The cases write these pairs as table keys of eight hex digits, language first and then code
    // page: english gives 040904B0.
    const Translation english{0x0409, 0x04B0};
    const Translation korean{0x0412, 0x04B0};
    const Case cases[] = {
        {"one translation", version_stamp::programVersionSpec("1.2.3.4"), "C", true, "1.2.3.4"},
        {"lower-case table key", Spec({{"040904b0", {{"FileVersion", "5.6"}}}}, {english}), "C", true, "5.6"},
        {"translation names its own table",
         Spec({{"041203B5", {{"FileVersion", "cp949"}}}}, {{0x0412, 0x03B5}}), "C", true, "cp949"},
        {"two translations, Korean user",
         Spec({{"040904B0", {{"FileVersion", "en"}}}, {"041204B0", {{"FileVersion", "ko"}}}},
              {english, korean}),
         "ko_KR.UTF-8", true, "ko"},
        {"two translations, other user",
         Spec({{"040904B0", {{"FileVersion", "en"}}}, {"041204B0", {{"FileVersion", "ko"}}}},
              {english, korean}),
         "en_US.UTF-8", true, "en"},
        {"key in other case", Spec({{"040904B0", {{"fileversion", "7"}}}}, {english}), "C", true, "7"},
        {"Korean text", Spec({{"040904B0", {{"FileVersion", "버전 1"}}}}, {english}), "C", true, "버전 1"},
        {"empty FileVersion", Spec({{"040904B0", {{"FileVersion", ""}}}}, {english}), "C", true, ""},
        {"missing FileVersion", Spec({{"040904B0", {{"ProductVersion", "1"}}}}, {english}), "C", false, ""},
        {"no translation table", Spec({{"040904B0", {{"FileVersion", "1"}}}}, {}), "C", false, ""},
        {"no string table", Spec({}, {english}), "C", false, ""},
    };
    // The counter makes the program names p1, p2 and so on, one per case.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUserLanguage(c.lang);
        // The sentinel shows that a failed lookup never writes the output; a found one replaces
        // it, even with an empty version.
        std::string version = "untouched";
        EXPECT_EQ(GetFileVersionString(Stamped("p" + std::to_string(++index), c.spec), version), c.found);
        EXPECT_EQ(version, c.found ? c.version : "untouched");
    }
}

TEST(EngineVersion, ProgramsWithoutAVersion) {
    std::string version = "untouched";
    EXPECT_FALSE(GetFileVersionString("", version));
    EXPECT_FALSE(GetFileVersionString((test_support::currentHome().root() / "missing").string(), version));
    // Stamped only writes into copies, so the target program itself has no version block.
    EXPECT_FALSE(GetFileVersionString(VERSION_TARGET_PATH, version)); // never stamped
    EXPECT_FALSE(GetEngineVersion(version));                          // no engine installed
    EXPECT_EQ(version, "untouched");
}

TEST(EngineVersion, TheBuildStampedProgramReadsBackItsVersion) {
    std::string version;
    ASSERT_TRUE(GetFileVersionString(STAMPED_PROGRAM_PATH, version));
    EXPECT_EQ(version, "3.2.0.15");

    std::string engine;
    // GetEngineVersion reads the program at this path, so the build-stamped program is copied
    // there, with its folder made first.
    g_GetPath.GetEngineExePath(engine);
    fs::create_directories(fs::path(engine).parent_path());
    fs::copy_file(STAMPED_PROGRAM_PATH, engine);
    // Clearing the string keeps the engine check from passing on the value read just before.
    version.clear();
    ASSERT_TRUE(GetEngineVersion(version));
    EXPECT_EQ(version, "3.2.0.15");
}

TEST(EngineVersion, PortableExecutableVersionResource) {
    // This program is a PE image built around the block, not a stamped copy of the target.
    const fs::path program = test_support::currentHome().root() / "engine.exe";
    const std::vector<std::uint8_t> block = writeVersionBlock(version_stamp::programVersionSpec("4.0.1.2"));
    test_support::WriteBytes(program, test_support::PeWithVersionResource(block));
    std::string version;
    ASSERT_TRUE(GetFileVersionString(program.string(), version));
    EXPECT_EQ(version, "4.0.1.2");
}

} // namespace
