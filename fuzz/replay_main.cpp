// The plain driver of the fuzz targets in builds without libFuzzer: runs files through
// LLVMFuzzerTestOneInput once each, so that the seeds and the reproducers of mended faults are checked by
// every test run.
//
//   <name>_fuzzer PATH...
//
// Each PATH is a file or a folder whose files (below it, in name order) are run. A missing path is skipped
// with a note, since a target without mended faults has no reproducer folder; finding no input at all
// fails, so that a seed folder that was never made does not pass unnoticed. A crash or a sanitizer report
// ends the run with the name of the input printed just before it.

#include "fuzz/fuzz_files.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

void CollectInputs(const fs::path& path, std::vector<fs::path>& inputs) {
    std::error_code error;
    if (fs::is_regular_file(path, error)) {
        inputs.push_back(path);
        return;
    }
    if (!fs::is_directory(path, error)) {
        std::fprintf(stderr, "%s: not there, skipped\n", path.c_str());
        return;
    }
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path, error)) {
        if (entry.is_regular_file(error))
            found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    inputs.insert(inputs.end(), found.begin(), found.end());
}

// Runs one file from a buffer of exactly its size, so that a read past the end is caught.
void RunInput(const fs::path& path) {
    const std::string bytes = fuzz_support::ReadFile(path);
    auto copy = std::make_unique<std::uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.get());
    std::fprintf(stderr, "Running: %s (%zu bytes)\n", path.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(copy.get(), bytes.size());
}

} // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i)
        CollectInputs(argv[i], inputs);
    if (inputs.empty()) {
        std::fprintf(stderr, "no input to replay\n");
        return 1;
    }
    for (const fs::path& input : inputs)
        RunInput(input);
    std::fprintf(stderr, "replayed %zu inputs\n", inputs.size());
    return 0;
}
