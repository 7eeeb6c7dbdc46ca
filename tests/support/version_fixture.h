#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace test_support {

// Copies the program `program` to `target` and adds `block` as its version section (".hm_version") with
// objcopy, the way the build stamps a program. Fails the calling test when objcopy fails.
void StampProgram(const std::filesystem::path& program, const std::filesystem::path& target,
                  const std::vector<std::uint8_t>& block);

// A small PE32 image (the layout of TinyPeImage) with a resource section whose RT_VERSION resource is
// `block`.
std::vector<unsigned char> PeWithVersionResource(const std::vector<std::uint8_t>& block);

} // namespace test_support
