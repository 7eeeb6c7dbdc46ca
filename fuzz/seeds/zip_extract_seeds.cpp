// Seeds of the zip_extract fuzz target: small archives written by the tests' ZIP fixture maker, with the
// entry names, attributes and extra fields that skins and engine updates carry, and names that aim at the
// links the target plants ("escape" and "bk_main.jpg").

#include "fuzz/fuzz_files.h"
#include "fuzz/seeds/seed_maker.h"
#include "tests/support/zip_fixture.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

using test_support::ZipFixtureEntry;

constexpr std::uint32_t kReadOnly = 0x01;
constexpr std::uint32_t kHidden = 0x02;
constexpr std::uint32_t kFolder = 0x10;

// An archive whose entry `name` is stored under `name` with every `stand_in` byte turned into `byte`, for
// names that the writer cannot take as they are (a NUL byte).
std::string WithNameByte(std::vector<ZipFixtureEntry> entries, const std::string& name, char standIn,
                         char byte) {
    std::string patched = name;
    std::replace(patched.begin(), patched.end(), standIn, byte);
    std::string archive = test_support::MakeZipArchive(entries);
    for (std::size_t at = archive.find(name); at != std::string::npos; at = archive.find(name, at + 1))
        archive.replace(at, name.size(), patched);
    return archive;
}

} // namespace

bool MakeSeeds(const std::filesystem::path& folder) {
    const std::string picture(300, 'p');
    const std::vector<std::pair<std::string, std::string>> seeds = {
        {"skin.zip", test_support::MakeZipArchive({{"bk_main.jpg", picture}, {"btn_start.jpg", picture}})},
        {"folders.zip", test_support::MakeZipArchive({{"pictures/", "", kFolder},
                                                      {"pictures/buttons/btn_run.jpg", picture},
                                                      {"windows\\style\\name.txt", "backslashes"}})},
        {"attributes.zip",
         test_support::MakeZipArchive({{"readonly.txt", "r", kReadOnly},
                                       {"hidden.txt", "h", kHidden},
                                       {"times.txt", "t", 0, test_support::UnixTimeExtra(7, {1, 2, 3})}})},
        {"links.zip", test_support::MakeZipArchive(
                          {{"escape/", "", kFolder}, {"escape/evil.txt", "evil"}, {"bk_main.jpg", picture}})},
        {"parents.zip",
         test_support::MakeZipArchive(
             {{"../up.txt", "up"}, {"/absolute.txt", "abs"}, {"a/../../b.txt", "b"}, {"./c/./d.txt", "d"}})},
        {"encrypted.zip", test_support::MakeZipArchive({{"secret.txt", "secret", 0, {}, true}})},
        {"odd-names.zip",
         WithNameByte(
             {{"nul@name.txt", "nul"}, {"ctrl\x01name.txt", "ctrl"}, {std::string(300, 'n'), "long name"}},
             "nul@name.txt", '@', '\0')},
        {"empty.zip", test_support::MakeZipArchive({})},
    };
    return std::all_of(seeds.begin(), seeds.end(), [&](const auto& seed) {
        return fuzz_support::WriteFile(folder / seed.first, seed.second);
    });
}
