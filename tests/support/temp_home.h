#pragma once

#include <filesystem>

namespace test_support {

// A fresh temporary folder for the life of the object, with a folder for one test and one for a test suite
// in it. HOME and the XDG folders point into the test's folder, so nothing a test does reaches the real
// home folder. Everything is removed again on destruction.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    // The running test's folder: its home ("home", with the XDG folders), its runtime folder ("runtime")
    // and whatever else the test makes.
    const std::filesystem::path& root() const { return root_; }
    // A folder that keeps what a test suite makes once for all its tests (SetUpTestSuite).
    const std::filesystem::path& suiteFolder() const { return suiteFolder_; }

    // Removes the test's folder with everything in it (whatever the modes a test left), makes it again and
    // points HOME and the XDG variables into it again.
    void MakeTestFolderAfresh();

private:
    std::filesystem::path base_;
    std::filesystem::path root_;
    std::filesystem::path suiteFolder_;
};

// The home of the running test program. The test main makes it before the first test and makes the test's
// folder afresh before every test, so that each test starts with an empty home of its own, whether the test
// program runs one test or all of them.
const TempHome& currentHome();

} // namespace test_support
