// Writes the version block of a program to a file, for `objcopy --add-section .hm_version=<file>`.
//
// Usage: hivemesh-version-block <output file> <version>   (version as "3.2.0.15")

#include "tools/version_stamp/version_block_writer.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <output file> <version>\n", argv[0]);
        return 2;
    }
    const std::vector<std::uint8_t> block =
        version_stamp::writeVersionBlock(version_stamp::programVersionSpec(argv[2]));
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    out.close();
    if (block.empty() || !out) {
        std::fprintf(stderr, "cannot write the version block to %s\n", argv[1]);
        return 1;
    }
    return 0;
}
