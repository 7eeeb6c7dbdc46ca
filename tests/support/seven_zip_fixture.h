#pragma once

#include <string>
#include <vector>

namespace test_support {

// One file or folder of a 7z archive made for a test.
struct SevenZipFixtureEntry {
    std::string name; // '/' between folders; a name ending in '/' is an (empty) folder
    std::string data;
    bool readOnly = false;
};

// A 7z archive of the entries made with the 7zz tool, as bytes. The entries are written into a fresh
// folder of the test's home first; `methodSwitches` are 7zz's (such as "-m0=LZMA2"). Fails the calling
// test when the tool fails.
std::string MakeSevenZipArchive(const std::vector<SevenZipFixtureEntry>& entries,
                                const std::vector<std::string>& methodSwitches);

// One entry written as it stands, names and types that 7zz would never store included.
struct CraftedEntry {
    std::string name;
    std::string data;
    std::string linkTarget; // not empty: a symbolic link to this target
};

// A 7z archive of the entries written with libarchive's 7z writer, as bytes.
std::string MakeCraftedSevenZip(const std::vector<CraftedEntry>& entries);

} // namespace test_support
