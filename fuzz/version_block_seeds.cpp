// Writes the seed corpus of the version_block fuzz target: bare version blocks of several shapes, a PE
// image with a version resource, and a copy of a stamped ELF program when one is given.
//
// Usage: version_block_seeds <output folder> [<stamped program>]

#include "tests/support/version_fixture.h"
#include "tools/version_stamp/version_block_writer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using version_stamp::VersionBlockSpec;

void Write(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: version_block_seeds <output folder> [<stamped program>]\n");
        return 2;
    }
    const fs::path out = argv[1];
    fs::create_directories(out);

    const VersionBlockSpec program = version_stamp::programVersionSpec("3.2.0.15");
    VersionBlockSpec twoTranslations = program;
    twoTranslations.tables.push_back({"041204b0", {{"FileVersion", "버전 3"}, {"Comments", ""}}});
    twoTranslations.translations.push_back({0x0412, 0x04B0});
    VersionBlockSpec bare;
    bare.fileVersion = {1, 0, 0, 0};

    Write(out / "program.block", version_stamp::writeVersionBlock(program));
    Write(out / "two-translations.block", version_stamp::writeVersionBlock(twoTranslations));
    Write(out / "fixed-only.block", version_stamp::writeVersionBlock(bare));
    const std::vector<unsigned char> pe =
        test_support::PeWithVersionResource(version_stamp::writeVersionBlock(program));
    Write(out / "resource.exe", std::vector<std::uint8_t>(pe.begin(), pe.end()));
    if (argc == 3)
        fs::copy_file(argv[2], out / "stamped.elf", fs::copy_options::overwrite_existing);
    return 0;
}
