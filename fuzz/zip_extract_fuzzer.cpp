// The ZIP reader as the skin unpacks an archive: the input is the archive. Every entry is listed and
// extracted to a file below a fresh folder (the target path made as the skin makes it), and into memory.
// The folder holds planted links: "escape" to a folder beside it and "bk_main.jpg" (a likely entry name)
// to a file there. Nothing may appear or change outside the folder, and extraction makes no link.

#include "fuzz/fuzz_files.h"
#include "fuzz/require.h"
#include "port/archive/zip_archive_reader.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <sys/resource.h>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fuzz_support::Require;

constexpr char kVictimContent[] = "a file beside the extraction folder";
// A file larger than this cannot be written: a small archive that unpacks to gigabytes must not fill the
// disk while the target runs (writes past the limit fail instead of raising SIGXFSZ).
constexpr rlim_t kMaxFileBytes = 16 * 1024 * 1024;
// The most bytes an entry gives in memory, read in blocks of this size.
constexpr std::size_t kMaxMemoryBytes = 16 * 1024 * 1024;
constexpr std::size_t kMemoryBlock = 64 * 1024;

// The scratch folder: "outside/victim.jpg" beside the extraction folder "skin/", which each input gets
// anew with its planted links.
class Sandbox {
public:
    Sandbox()
        : scratch_("fuzz-zip-extract"), outside_(scratch_.path() / "outside"),
          skin_(scratch_.path() / "skin") {
        fs::create_directory(outside_);
        fuzz_support::WriteFileOrAbort(outside_ / "victim.jpg", kVictimContent);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{kMaxFileBytes, kMaxFileBytes};
        setrlimit(RLIMIT_FSIZE, &limit);
    }

    // The extraction folder with its links, ending in '/'.
    std::string MakeSkinFolder() const {
        std::error_code error;
        fs::create_directory(skin_, error);
        fs::create_directory_symlink("../outside", skin_ / "escape", error);
        fs::create_symlink("../outside/victim.jpg", skin_ / "bk_main.jpg", error);
        return skin_.string() + "/";
    }

    void CheckAndClear() const {
        std::error_code error;
        std::set<std::string> besides;
        for (const fs::directory_entry& entry : fs::directory_iterator(scratch_.path(), error))
            besides.insert(entry.path().filename().string());
        Require(besides == std::set<std::string>{"outside", "skin"}, "nothing appears beside the folder");
        std::vector<std::string> outside;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(outside_, error))
            outside.push_back(entry.path().filename().string());
        Require(outside == std::vector<std::string>{"victim.jpg"} &&
                    fs::is_regular_file(fs::symlink_status(outside_ / "victim.jpg")) &&
                    fuzz_support::ReadFile(outside_ / "victim.jpg") == kVictimContent,
                "nothing appears or changes in the folder the links lead to");
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(skin_, error)) {
            if (entry.is_symlink(error)) {
                const fs::path name = entry.path().lexically_relative(skin_);
                Require(name == "escape" || name == "bk_main.jpg", "extraction makes no link");
            }
        }
        fs::remove_all(skin_, error);
    }

private:
    fuzz_support::ScratchFolder scratch_;
    fs::path outside_;
    fs::path skin_;
};

void ExtractIntoMemory(ZipArchiveHandle* archive, std::int32_t index) {
    std::vector<char> block(kMemoryBlock);
    for (std::size_t total = 0; total < kMaxMemoryBytes; total += block.size()) {
        if (ZipExtractEntry(archive, index, block.data(), static_cast<std::uint32_t>(block.size()),
                            ZIP_MODE_MEMORY) != ZIPRES_MORE)
            return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Sandbox sandbox;
    const std::string folder = sandbox.MakeSkinFolder();
    const ZipArchivePtr archive(ZipOpenMemory(data, static_cast<std::uint32_t>(size)));
    if (archive) {
        ZipEntryInfo entry;
        ZipGetEntry(archive.get(), -1, &entry);
        const std::int32_t count = entry.index;
        for (std::int32_t index = 0; index < count; ++index) {
            if (ZipGetEntry(archive.get(), index, &entry) != ZIPRES_OK)
                continue;
            std::string target = folder + entry.name;
            ZipExtractEntry(archive.get(), index, target.data(), 0, ZIP_MODE_FILE);
            ExtractIntoMemory(archive.get(), index);
        }
    }
    sandbox.CheckAndClear();
    return 0;
}
