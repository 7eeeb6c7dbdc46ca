// The seed corpus of frame_stream_fuzzer.

#include "fuzz/seeds/frame_seeds.h"
#include "fuzz/seeds/seed_maker.h"

using frame_seeds::Frame;
using frame_seeds::Header;
using frame_seeds::LittleEndian;

bool MakeSeeds(const std::filesystem::path& folder) {
    // Two entries of 65 fixed bytes and a text each.
    const std::string entries = LittleEndian(2, 4) + std::string(65, 'e') + std::string("first", 6) +
                                std::string(65, 'f') + std::string("second", 7);
    // A size one past the literal keeps its terminating NUL, so the URL part is 20 bytes ending in
    // a zero byte; fields comes to 4+8+7+26+20 = 65 bytes.
    const std::string fields = LittleEndian(7, 4) + LittleEndian(1 << 20, 8) + std::string("Falmire") +
                               std::string(26, '\0') + std::string("http://a.test/1.bin", 20);
    const std::string status = Frame(0x300, 131, std::string(1, '\x01'));
    // written is combined with &=, so every seed is still attempted after a failed Write, and the
    // result turns false if any one failed.
    bool written = true;
    written &= frame_seeds::Write(folder, "entries_whole", 64, Frame(0x100, 5, entries));
    written &= frame_seeds::Write(folder, "entries_byte_by_byte", 0, Frame(0x100, 5, entries));
    written &= frame_seeds::Write(folder, "fields_and_status", 7, Frame(0x100, 15, fields) + status);
    written &= frame_seeds::Write(folder, "job_message", 13, Frame(0x102, 14, fields));
    written &=
        frame_seeds::Write(folder, "three_in_one_read", 63, status + Frame(0x100, 5, entries) + status);
    // Built byte by byte instead of through Frame, so the six bytes after the two 2-byte values
    // can be nonzero; the two-byte body keeps its NUL through the explicit size.
    written &= frame_seeds::Write(folder, "reserved_fields_set", 3,
                                  LittleEndian(0x300, 2) + LittleEndian(131, 2) + "\x01\x02\x03\x04\x05\x06" +
                                      LittleEndian(2, 4) + std::string("\x05\0", 2));
    // Thirty bytes of a frame whose body alone is 65 bytes, so the body always breaks off.
    written &= frame_seeds::Write(folder, "truncated_body", 5, Frame(0x100, 15, fields).substr(0, 30));
    written &=
        frame_seeds::Write(folder, "unknown_between_known", 9, status + Frame(0x100, 99, "x") + status);
    // A count of 1000 at 65 fixed bytes each would need 65000 bytes, but only 70 follow.
    written &= frame_seeds::Write(folder, "count_larger_than_body", 64,
                                  Frame(0x100, 5, LittleEndian(1000, 4) + std::string(70, 'e')));
    // A bare header announcing 8 MiB (8388608 bytes), followed by just three bytes.
    written &=
        frame_seeds::Write(folder, "length_at_the_limit", 64, Header(0x100, 5, 8u * 1024u * 1024u) + "abc");
    return written;
}
