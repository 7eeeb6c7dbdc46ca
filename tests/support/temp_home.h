#pragma once

#include <filesystem>

namespace test_support {

// A fresh temporary folder that stands in for the user's home for the life of the object: HOME and the
// XDG folders point into it, so nothing a test does reaches the real home folder. The folder is removed
// again on destruction.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

// The home of the running test case, made by the test main before the first test runs.
const TempHome& currentHome();

} // namespace test_support
