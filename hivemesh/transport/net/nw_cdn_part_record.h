#pragma once

#include "hivemesh/transport/net/nw_cdn_engine_control.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The one record that vouches for a part file's bytes (nw_cdn_part_file.h): which part file it was written
// for, the file's size it was written for, and which of the part file's bytes hold served bytes. A record
// counts only for the part file it names and only for a file of its size: a part file made anew under the
// same name, or a job that gives the file another size, finds it void.
//
// Layout (big-endian): the magic "HMPR", the format version (2, here 1), 8 bytes written as 0 and not read
// (records before this one held the device number of the file system there), the part file's identity (inode
// 8, inode generation 8, birth time in seconds 8 and nanoseconds 4), the total (8; 0 while the
// file's size is unknown), the kept bytes (8), the length of the pieces (4) and the pieces: a control file
// in aria2's layout (nw_cdn_engine_control.h) of the same total, present exactly when the total is known.
//
// The bytes come from a file on disk and are read as untrusted input: anything that does not hold exactly
// this layout, with every count consistent with the others, is no record.

// What tells one part file from another, also from a later file that the file system gave the same inode:
// the inode's generation and the file's birth time, where the file system keeps them (0 where not). Only what
// belongs to the file: not the device number of its file system, which changes when the same disk comes up
// under another device node (a USB disk plugged in again, another loop device, LVM or device-mapper
// numbering, btrfs's numbers of its own). The record lies beside its part file, on the same file system.
struct nwPartFileIdentity {
    std::uint64_t inode = 0;
    std::uint64_t generation = 0;
    std::int64_t birthSeconds = 0;
    std::uint32_t birthNanoseconds = 0;

    bool operator==(const nwPartFileIdentity&) const = default;
};

// The identity of the open file `fd`; nothing when it cannot be read.
std::optional<nwPartFileIdentity> nwIdentityOfFile(int fd);

struct nwEnginePartRecord {
    nwPartFileIdentity file;
    std::uint64_t total = 0; // the file's size the record was written for; 0: not known yet
    std::uint64_t kept = 0;  // the bytes from byte 0 on that the part file holds as the file's own
    // The finished pieces and the finished blocks of the pieces in flight, once the total is known.
    std::optional<nwEngineControl> pieces;

    // The bytes from byte 0 on that the record vouches for.
    std::uint64_t VouchedBytes() const;
    // The end of the last byte the record vouches for anywhere: a part file shorter than this was not
    // written where the record says.
    std::uint64_t LastVouchedEnd() const;
};

// Parses a record; nothing when the bytes are not exactly one.
std::optional<nwEnginePartRecord> nwParseEnginePartRecord(const std::uint8_t* data, std::size_t size);
// The bytes of a record; empty when `record` does not hold together (pieces without a total or of another
// total, a total without pieces, kept bytes beyond the total).
std::string nwEncodeEnginePartRecord(const nwEnginePartRecord& record);
