// Version information of program files: the input is read as a program image (an ELF file with a
// ".hm_version" section, or a PE file with a version resource) and, on its own, as a bare version block;
// each block is queried the way the engine's version check queries it.
#include "port/version_image.h"
#include "port/version_info.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

void Query(const std::uint8_t* block, std::size_t size) {
    static const char* const kPaths[] = {"\\", "\\VarFileInfo\\Translation",
                                         "\\StringFileInfo\\040904B0\\FileVersion",
                                         "\\StringFileInfo\\041204b0\\fileversion", "\\\\StringFileInfo\\\\"};
    port::VersionValue value;
    for (const char* path : kPaths)
        port::verQueryValue(block, size, path, value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> found = port::findVersionBlock(port::MemoryProgramImage(data, size));
    Query(found.data(), found.size());
    Query(data, size);
    return 0;
}
