// 7z update archives: the input is unpacked from memory into a private folder of this process, within
// small limits, the way an engine update archive is unpacked into the engine folder. The folder is made
// once (mkdtemp) and removed when the process ends.
#include "fuzz/fuzz_files.h"
#include "hivemesh/engine/extract/seven_zip_extract_action.h"

#include <cstddef>
#include <cstdint>
#include <string>

// libarchive sizes some of its buffers from numbers in the archive and treats an allocation that fails as
// a damaged archive; without the sanitizer such a request fails the same way, so it is no finding here.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz_support::ScratchFolder folder("hivemesh-seven-zip-fuzz");
    Extract7zFromMemory(folder.path().string() + "/", data, size,
                        ArchiveLimits{.maxEntries = 64, .maxUnpackedBytes = 1 << 20});
    return 0;
}
