/*
 * Reads and writes the record that ties a part file's vouched bytes to one file. nwIdentityOfFile
 * takes the inode, inode generation and birth time from an open descriptor.
 * nwEncodeEnginePartRecord lays a checked record out big-endian, and nwParseEnginePartRecord reads
 * the same layout back and decodes the embedded pieces with nwParseEngineControl. Both directions
 * pass through HoldsTogether, so an inconsistent record yields nothing rather than a partial one.
 */
#include "hivemesh/transport/net/nw_cdn_part_record.h"

#include "hivemesh/transport/net/nw_big_endian.h"

#include <algorithm>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace {

constexpr char kMagic[] = "HMPR";
constexpr std::size_t kMagicLength = 4;
constexpr std::uint16_t kRecordVersion = 1;

// The consistency rule both directions share. With total 0 there must be no pieces; otherwise the
// pieces must cover exactly the total, kept may not pass it, and the pieces must encode to
// non-empty bytes, which are the bytes the encoder later writes.
bool HoldsTogether(const nwEnginePartRecord& record) {
    if (record.total == 0) {
        return !record.pieces;
    }
    return record.pieces && record.pieces->totalLength == record.total && record.kept <= record.total &&
           !nwEncodeEngineControl(*record.pieces).empty();
}

} // namespace

std::optional<nwPartFileIdentity> nwIdentityOfFile(int fd) {
    struct statx status {};
    // An empty path with AT_EMPTY_PATH makes statx describe `fd` itself; a failure gives no
    // identity at all, not one of zeros.
    if (statx(fd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &status) != 0) {
        return std::nullopt;
    }
    nwPartFileIdentity identity;
    identity.inode = status.stx_ino;
    // The birth time is taken only when the file system reported it; otherwise both birth fields
    // stay 0.
    if ((status.stx_mask & STATX_BTIME) != 0) {
        identity.birthSeconds = status.stx_btime.tv_sec;
        identity.birthNanoseconds = status.stx_btime.tv_nsec;
    }
    // The file system's generation of the inode, which it changes whenever it hands the inode out anew;
    // a file system without one leaves it 0.
    long generation = 0;
    if (ioctl(fd, FS_IOC_GETVERSION, &generation) == 0) {
        identity.generation = static_cast<std::uint64_t>(static_cast<unsigned long>(generation));
    }
    return identity;
}

std::uint64_t nwEnginePartRecord::VouchedBytes() const {
    // Whichever claim reaches further counts: kept 4096 with pieces vouching for 8192 from byte 0
    // gives 8192, and without pieces only kept counts.
    return std::max(kept, pieces ? pieces->VouchedBytes() : 0);
}

std::uint64_t nwEnginePartRecord::LastVouchedEnd() const {
    return std::max(kept, pieces ? pieces->LastVouchedEnd() : 0);
}

std::optional<nwEnginePartRecord> nwParseEnginePartRecord(const std::uint8_t* data, std::size_t size) {
    nwBigEndianReader reader(data, size);
    std::string magic;
    std::uint64_t version = 0;
    std::uint64_t unread = 0;
    std::uint64_t piecesLength = 0;
    std::string pieces;
    nwEnginePartRecord record;
    nwPartFileIdentity& file = record.file;
    // The fields are read in layout order. Any short read, wrong magic, other version or trailing
    // byte rejects the whole input, and the 8 unread bytes are consumed into `unread` and dropped.
    if (!reader.Take(kMagicLength, magic) || magic != kMagic || !reader.Read(version, 2) ||
        version != kRecordVersion || !reader.Read(unread, 8) || !reader.Read(file.inode, 8) ||
        !reader.Read(file.generation, 8) || !reader.ReadInto(file.birthSeconds, 8) ||
        !reader.ReadInto(file.birthNanoseconds, 4) || !reader.Read(record.total, 8) ||
        !reader.Read(record.kept, 8) || !reader.Read(piecesLength, 4) || !reader.Take(piecesLength, pieces) ||
        !reader.AtEnd()) {
        return std::nullopt;
    }
    // An empty pieces field leaves `pieces` unset, which HoldsTogether then accepts only with a
    // total of 0.
    if (!pieces.empty()) {
        record.pieces =
            nwParseEngineControl(reinterpret_cast<const std::uint8_t*>(pieces.data()), pieces.size());
        if (!record.pieces) {
            return std::nullopt;
        }
    }
    if (!HoldsTogether(record)) {
        return std::nullopt;
    }
    return record;
}

std::string nwEncodeEnginePartRecord(const nwEnginePartRecord& record) {
    if (!HoldsTogether(record)) {
        return {};
    }
    const std::string pieces = record.pieces ? nwEncodeEngineControl(*record.pieces) : std::string();
    std::string out(kMagic, kMagicLength);
    nwPutBigEndian(out, kRecordVersion, 2);
    nwPutBigEndian(out, 0, 8);
    nwPutBigEndian(out, record.file.inode, 8);
    nwPutBigEndian(out, record.file.generation, 8);
    // The signed seconds are written as their 64-bit two's-complement bit pattern.
    nwPutBigEndian(out, static_cast<std::uint64_t>(record.file.birthSeconds), 8);
    nwPutBigEndian(out, record.file.birthNanoseconds, 4);
    nwPutBigEndian(out, record.total, 8);
    nwPutBigEndian(out, record.kept, 8);
    nwPutBigEndian(out, pieces.size(), 4);
    return out + pieces;
}
