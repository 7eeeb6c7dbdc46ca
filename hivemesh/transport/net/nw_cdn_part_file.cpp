#include "hivemesh/transport/net/nw_cdn_part_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint16_t kControlVersion = 1;
// A control file holds a bit per piece: even a file of a terabyte in pieces of 1 MiB needs 128 KiB. A
// larger one is not ours.
constexpr std::size_t kMaxControlFileSize = 16 * 1024 * 1024;

// Big-endian fields, read in order; any read past the end fails the rest.
class ControlReader {
public:
    ControlReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Read(std::uint64_t& value, std::size_t bytes) {
        if (bytes > size_ - offset_) {
            return false;
        }
        value = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            value = value << 8 | data_[offset_++];
        }
        return true;
    }
    // `count` bytes from here, or nullptr when fewer are left.
    const std::uint8_t* Take(std::uint64_t count) {
        if (count > size_ - offset_) {
            return nullptr;
        }
        const std::uint8_t* taken = data_ + offset_;
        offset_ += static_cast<std::size_t>(count);
        return taken;
    }
    bool AtEnd() const { return offset_ == size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

bool BitSet(const std::uint8_t* bitfield, std::uint64_t index) {
    return (bitfield[index / 8] & (0x80u >> (index % 8))) != 0;
}

// The in-flight pieces that follow the bitfield: each its index, length and a bitfield of its blocks. They
// are not counted as vouched bytes; they only have to hold together.
bool SkipInFlightPieces(ControlReader& reader, std::uint64_t pieceCount, std::uint64_t pieceLength) {
    std::uint64_t count = 0;
    if (!reader.Read(count, 4) || count > pieceCount) {
        return false;
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t index = 0;
        std::uint64_t length = 0;
        std::uint64_t bitfieldLength = 0;
        if (!reader.Read(index, 4) || index >= pieceCount || !reader.Read(length, 4) || length == 0 ||
            length > pieceLength || !reader.Read(bitfieldLength, 4) ||
            reader.Take(bitfieldLength) == nullptr) {
            return false;
        }
    }
    return reader.AtEnd();
}

bool IsRegular(const std::string& path, struct stat& info) {
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool Exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// The whole file, when it is a regular file of at most `limit` bytes.
std::optional<std::vector<std::uint8_t>> ReadSmallFile(const std::string& path, std::size_t limit) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::vector<std::uint8_t>> bytes;
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) <= limit) {
        bytes.emplace(static_cast<std::size_t>(info.st_size));
        std::size_t done = 0;
        while (done < bytes->size()) {
            const ssize_t n = read(fd, bytes->data() + done, bytes->size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                bytes.reset();
                break;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    close(fd);
    return bytes;
}

// Cuts the part file to `bytes` and gives it the file's name.
bool FoldIn(const std::string& part, const std::string& path, std::uint64_t bytes) {
    const int fd = open(part.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool cut = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    close(fd);
    return cut && rename(part.c_str(), path.c_str()) == 0;
}

} // namespace

std::string nwEnginePartPath(std::string_view path) {
    return std::string(path) + ".hmpart";
}

std::string nwEngineControlPath(std::string_view path) {
    return nwEnginePartPath(path) + ".aria2";
}

std::optional<nwEngineControlFacts> nwReadEngineControl(const std::uint8_t* data, std::size_t size,
                                                        std::uint64_t partSize, std::int64_t knownSize) {
    ControlReader reader(data, size);
    std::uint64_t version = 0;
    std::uint64_t extension = 0;
    std::uint64_t infoHashLength = 0;
    std::uint64_t pieceLength = 0;
    nwEngineControlFacts facts;
    std::uint64_t uploadLength = 0;
    std::uint64_t bitfieldLength = 0;
    if (!reader.Read(version, 2) || version != kControlVersion || !reader.Read(extension, 4) ||
        !reader.Read(infoHashLength, 4) || infoHashLength != 0 || !reader.Read(pieceLength, 4) ||
        pieceLength == 0 || !reader.Read(facts.totalLength, 8) || facts.totalLength == 0 ||
        !reader.Read(uploadLength, 8) || !reader.Read(bitfieldLength, 4)) {
        return std::nullopt;
    }
    if (knownSize >= 0 && static_cast<std::uint64_t>(knownSize) != facts.totalLength) {
        return std::nullopt;
    }
    const std::uint64_t pieceCount = facts.totalLength / pieceLength + (facts.totalLength % pieceLength != 0);
    const std::uint8_t* bitfield = reader.Take(bitfieldLength);
    if (bitfield == nullptr || bitfieldLength != pieceCount / 8 + (pieceCount % 8 != 0) ||
        !SkipInFlightPieces(reader, pieceCount, pieceLength)) {
        return std::nullopt;
    }
    std::uint64_t leading = 0;
    while (leading < pieceCount && BitSet(bitfield, leading)) {
        ++leading;
    }
    std::uint64_t last = pieceCount;
    while (last > 0 && !BitSet(bitfield, last - 1)) {
        --last;
    }
    // Every finished piece must lie inside the part file: one beyond its end was never written there.
    const auto pieceEnd = [&](std::uint64_t pieces) {
        return pieces >= pieceCount ? facts.totalLength : pieces * pieceLength;
    };
    if (pieceEnd(last) > partSize) {
        return std::nullopt;
    }
    facts.vouchedBytes = pieceEnd(leading);
    return facts;
}

std::string nwEncodeEngineControl(std::uint32_t pieceLength, std::uint64_t totalLength,
                                  std::string_view bitfield) {
    const std::uint64_t pieceCount =
        pieceLength == 0 ? 0 : totalLength / pieceLength + (totalLength % pieceLength != 0);
    if (pieceCount == 0 || bitfield.size() != pieceCount / 8 + (pieceCount % 8 != 0)) {
        return {};
    }
    std::string out;
    const auto put = [&out](std::uint64_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) {
            out.push_back(static_cast<char>(value >> (8 * i)));
        }
    };
    put(kControlVersion, 2);
    put(0, 4); // extension
    put(0, 4); // info hash length
    put(pieceLength, 4);
    put(totalLength, 8);
    put(0, 8); // upload length
    put(bitfield.size(), 4);
    out += bitfield;
    put(0, 4); // in-flight pieces
    return out;
}

std::optional<nwEngineControlFacts> nwReadEngineControlOf(const std::string& path, std::int64_t knownSize) {
    struct stat part {};
    if (!IsRegular(nwEnginePartPath(path), part)) {
        return std::nullopt;
    }
    const std::optional<std::vector<std::uint8_t>> control =
        ReadSmallFile(nwEngineControlPath(path), kMaxControlFileSize);
    if (!control) {
        return std::nullopt;
    }
    return nwReadEngineControl(control->data(), control->size(), static_cast<std::uint64_t>(part.st_size),
                               knownSize);
}

void nwSettleEnginePart(const std::string& path, std::int64_t knownSize) {
    const std::string part = nwEnginePartPath(path);
    const std::string control = nwEngineControlPath(path);
    if (Exists(part)) {
        const std::optional<nwEngineControlFacts> facts = nwReadEngineControlOf(path, knownSize);
        struct stat held {};
        const bool pathFree = !Exists(path);
        const std::uint64_t heldBytes = IsRegular(path, held) ? static_cast<std::uint64_t>(held.st_size) : 0;
        const bool folds = facts && facts->vouchedBytes > heldBytes && (pathFree || S_ISREG(held.st_mode));
        if (!folds || !FoldIn(part, path, facts->vouchedBytes)) {
            unlink(part.c_str());
        }
    }
    unlink(control.c_str());
    // aria2, and the engine for the pieces it saves itself, write the control file under these names
    // first; a full disk or an engine ended meanwhile can leave them behind.
    unlink((control + "__temp").c_str());
    unlink((control + ".hmtemp").c_str());
}
