// A control file the download engine left beside a part file, read as the engine and the library's
// plain-HTTP road read it before they resume, then made to count the file's own bytes as the engine does
// when it takes a file over. The input is that count (8 bytes, little-endian) followed by the control
// file's bytes. Whatever it holds, the bytes vouched for lie inside the file, a control file written back
// reads as the same, counting bytes never takes any away, and the runs it misses (what the plain road asks
// for after a road change) lie apart in order inside the file and are held once counted.

#include "fuzz/require.h"
#include "hivemesh/transport/net/nw_cdn_engine_control.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using fuzz_support::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 8) {
        return 0;
    }
    std::uint64_t held = 0;
    for (int i = 7; i >= 0; --i) {
        held = held << 8 | data[i];
    }
    std::optional<nwEngineControl> control = nwParseEngineControl(data + 8, size - 8);
    if (!control) {
        return 0;
    }
    const std::uint64_t vouched = control->VouchedBytes();
    Require(vouched <= control->totalLength, "vouched bytes lie inside the file");
    Require(vouched <= control->LastVouchedEnd() && control->LastVouchedEnd() <= control->totalLength,
            "the vouched bytes end before the last finished byte, inside the file");
    const std::string written = nwEncodeEngineControl(*control);
    const std::optional<nwEngineControl> reread =
        nwParseEngineControl(reinterpret_cast<const std::uint8_t*>(written.data()), written.size());
    Require(reread && reread->VouchedBytes() == vouched &&
                reread->LastVouchedEnd() == control->LastVouchedEnd(),
            "a control file written back reads as the same");

    const std::vector<nwByteRun> missing = control->Missing();
    std::uint64_t missingBytes = 0;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        Require(missing[i].length > 0 && missing[i].End() <= control->totalLength,
                "a missing run is bytes of the file");
        Require(i == 0 || missing[i - 1].End() < missing[i].offset, "missing runs lie apart, in order");
        missingBytes += missing[i].length;
    }
    Require(control->HeldBytes() == control->totalLength - missingBytes && control->HeldBytes() >= vouched,
            "the held bytes are the bytes not missing, and at least those vouched for from byte 0");
    if (!missing.empty()) {
        nwEngineControl filled = *control;
        const nwByteRun run = missing[held % missing.size()];
        filled.HoldRun(run);
        Require(filled.HeldBytes() == control->HeldBytes() + run.length, "a missing run counted is held");
        const std::string written = nwEncodeEngineControl(filled);
        Require(nwParseEngineControl(reinterpret_cast<const std::uint8_t*>(written.data()), written.size())
                    .has_value(),
                "a control file that counts a run holds together");
    }

    control->Hold(held);
    const std::string counted = nwEncodeEngineControl(*control);
    const std::optional<nwEngineControl> after =
        nwParseEngineControl(reinterpret_cast<const std::uint8_t*>(counted.data()), counted.size());
    Require(after.has_value(), "a control file that counts held bytes holds together");
    const std::uint64_t wanted = std::min(held, control->totalLength);
    Require(after->VouchedBytes() >= vouched, "counting held bytes takes none away");
    Require(after->VouchedBytes() == control->totalLength ||
                after->VouchedBytes() + kEngineControlBlockLength > wanted,
            "held bytes count up to their last whole block");
    return 0;
}
