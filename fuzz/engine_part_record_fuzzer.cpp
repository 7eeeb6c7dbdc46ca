// The record the download engine keeps beside a part file, read as both roads read it before they go on
// from the part file. Whatever it holds, a record that parses names no vouched byte beyond its end or its
// file's size, written back reads as the same, and takes in the bytes it keeps as aria2 would count them
// without giving up any piece it vouched for.

#include "fuzz/require.h"
#include "hivemesh/transport/net/nw_cdn_part_record.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

using fuzz_support::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<nwEnginePartRecord> record = nwParseEnginePartRecord(data, size);
    if (!record) {
        return 0;
    }
    Require(record->VouchedBytes() <= record->LastVouchedEnd(), "the vouched bytes end before the last one");
    Require(record->total == 0 || record->LastVouchedEnd() <= record->total,
            "vouched bytes lie inside the file");
    const std::string written = nwEncodeEnginePartRecord(*record);
    const std::optional<nwEnginePartRecord> reread =
        nwParseEnginePartRecord(reinterpret_cast<const std::uint8_t*>(written.data()), written.size());
    Require(reread && reread->file == record->file && reread->total == record->total &&
                reread->kept == record->kept && reread->VouchedBytes() == record->VouchedBytes() &&
                reread->LastVouchedEnd() == record->LastVouchedEnd() &&
                nwEncodeEnginePartRecord(*reread) == written,
            "a record written back reads as the same");
    if (!record->pieces) {
        return 0;
    }
    nwEngineControl kept = nwEngineControl::Empty(record->total, record->pieces->pieceLength);
    kept.Hold(record->kept);
    nwEngineControl merged = *record->pieces;
    merged.Merge(kept);
    Require(merged.VouchedBytes() >= record->pieces->VouchedBytes() &&
                merged.VouchedBytes() >= kept.VouchedBytes(),
            "a merge gives up nothing either side vouched for");
    Require(merged.LastVouchedEnd() <= record->total, "a merge vouches for nothing beyond the file");
    nwEngineControl again = merged;
    again.Merge(*record->pieces);
    Require(nwEncodeEngineControl(again) == nwEncodeEngineControl(merged), "a second merge changes nothing");
    return 0;
}
