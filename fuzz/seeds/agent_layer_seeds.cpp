// The seed corpus of agent_layer_fuzzer.

#include "fuzz/seeds/frame_seeds.h"
#include "fuzz/seeds/seed_maker.h"

using frame_seeds::Frame;

bool MakeSeeds(const std::filesystem::path& folder) {
    // The body is a single zero byte; Frame pads it with one more so that the header and body fill
    // 16 bytes.
    const std::string result = Frame(0x300, 131, std::string(1, '\0'));
    bool written = true;
    written &= frame_seeds::Write(folder, "result", 63, result);
    // Under the 1 + byte % 64 rule of DeliverAsConnection, a first byte of 0 gives one-byte reads
    // and 63 gives 64-byte reads.
    written &= frame_seeds::Write(folder, "result_byte_by_byte", 0, result);
    written &=
        frame_seeds::Write(folder, "result_with_more_body", 5, Frame(0x300, 131, "\x07 and more bytes"));
    written &= frame_seeds::Write(folder, "two_results", 11, result + Frame(0x300, 131, "\x02"));
    // The 302 body bytes are padded to 306, so the whole frame is 320 bytes long.
    written &= frame_seeds::Write(folder, "report_echoed_back", 63, Frame(0x300, 154, std::string(302, 'r')));
    written &= frame_seeds::Write(folder, "other_group", 63, Frame(0x100, 131, "\x01"));
    return written;
}
