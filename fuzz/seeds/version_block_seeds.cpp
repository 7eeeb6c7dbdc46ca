// The seed corpus of the version_block fuzz target: bare version blocks of several shapes, a PE image with
// a version resource, and a copy of the program that the build stamps.
#include "fuzz/seeds/seed_maker.h"
#include "tests/support/version_fixture.h"
#include "tools/version_stamp/version_block_writer.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using version_stamp::VersionBlockSpec;

void Write(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

bool MakeSeeds(const fs::path& out) {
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
    std::error_code error;
    fs::copy_file(HIVEMESH_STAMPED_PROGRAM, out / "stamped.elf", fs::copy_options::overwrite_existing, error);
    return !error;
}
