// A control file the download engine left beside a part file, read as the engine and the library's
// plain-HTTP road read it before they resume. The input is the part file's size (8 bytes, little-endian)
// followed by the control file's bytes. Whatever it holds, the bytes vouched for lie inside the part file
// and the file.

#include "fuzz/require.h"
#include "hivemesh/transport/net/nw_cdn_part_file.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) {
        return 0;
    }
    std::uint64_t partSize = 0;
    for (int i = 7; i >= 0; --i) {
        partSize = partSize << 8 | data[i];
    }
    for (const std::int64_t knownSize : {std::int64_t{-1}, static_cast<std::int64_t>(partSize)}) {
        const std::optional<nwEngineControlFacts> facts =
            nwReadEngineControl(data + 8, size - 8, partSize, knownSize);
        if (facts) {
            fuzz_support::Require(facts->vouchedBytes <= facts->totalLength,
                                  "vouched bytes lie inside the file");
            fuzz_support::Require(facts->vouchedBytes <= partSize, "vouched bytes lie inside the part file");
            fuzz_support::Require(knownSize < 0 ||
                                      facts->totalLength == static_cast<std::uint64_t>(knownSize),
                                  "a control file of another size is refused");
        }
    }
    return 0;
}
