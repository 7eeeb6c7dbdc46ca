// 7z update archives: the input is unpacked from memory into a private folder of this process, within
// small limits, the way an engine update archive is unpacked into the engine folder. The folder is made
// once (mkdtemp) and removed when the process ends.
#include "hivemesh/engine/extract/seven_zip_extract_action.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class PrivateFolder {
public:
    PrivateFolder() {
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern = std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
                              "/hivemesh-seven-zip-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        path_ = pattern + "/";
    }
    ~PrivateFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

} // namespace

// libarchive sizes some of its buffers from numbers in the archive and treats an allocation that fails as
// a damaged archive; without the sanitizer such a request fails the same way, so it is no finding here.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const PrivateFolder folder;
    Extract7zFromMemory(folder.path(), data, size,
                        ArchiveLimits{.maxEntries = 64, .maxUnpackedBytes = 1 << 20});
    return 0;
}
