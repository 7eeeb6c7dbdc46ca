#pragma once

#include <filesystem>
#include <string>

namespace fuzz_support {

// A fresh folder of the fuzz target's own under $TMPDIR (else /tmp), made with mkdtemp and removed with
// everything in it when the object goes. A target that cannot make one aborts: it cannot run without it.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Writes `bytes` into a new or truncated file; false when that failed.
bool WriteFile(const std::filesystem::path& file, const std::string& bytes);

// The same for the set-up of a fuzz target, which cannot go on without the file: aborts when that failed.
void WriteFileOrAbort(const std::filesystem::path& file, const std::string& bytes);

// The whole content of a file, empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& file);

} // namespace fuzz_support
