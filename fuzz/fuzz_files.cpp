/*
 * Gives fuzzers a fresh folder under TMPDIR (or /tmp) that is removed with all its contents when
 * the object goes, plus helpers that write a whole file (aborting where a write must not fail) and
 * read one back whole.
 */
#include "fuzz/fuzz_files.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fuzz_support {

ScratchFolder::ScratchFolder(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    // mkdtemp replaces the six X's in place, so the pattern must be a writable buffer. An empty
    // TMPDIR counts as unset.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror(pattern.c_str());
        std::abort();
    }
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // Errors are dropped, so the destructor never throws.
    std::filesystem::remove_all(path_, ignored);
}

bool WriteFile(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // The stream is closed first, so its state also reports a failed flush.
    return static_cast<bool>(out);
}

void WriteFileOrAbort(const std::filesystem::path& file, const std::string& bytes) {
    if (!WriteFile(file, bytes)) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        std::abort();
    }
}

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened reads as empty.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace fuzz_support
