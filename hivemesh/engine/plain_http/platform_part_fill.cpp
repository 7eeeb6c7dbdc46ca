#include "hivemesh/engine/plain_http/platform_part_fill.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

CPlatformPartFill::CPlatformPartFill(nwEnginePart part)
    : m_part(std::move(part)), m_runs(m_part.resume->Missing()) {
    // The record vouches for the file's own bytes that the engine kept at the start to the byte, but its
    // pieces name only whole blocks: the first missing run may begin inside the kept bytes. They are in the
    // part file already and count as arrived, so that nothing the record vouches for is asked for again.
    if (!m_runs.empty() && m_runs.front().offset < m_part.vouched) {
        m_arrived = std::min(m_part.vouched, m_runs.front().End()) - m_runs.front().offset;
    }
}

std::uint64_t CPlatformPartFill::HeldBytes() const {
    return m_part.resume->HeldBytes() + (m_arrived - m_vouched);
}

nwByteRun CPlatformPartFill::NextRequest() const {
    if (!Missing()) {
        return {Total(), 0};
    }
    const nwByteRun& run = m_runs[m_current];
    return {run.offset + m_arrived, run.length - m_arrived};
}

int CPlatformPartFill::Open(const nwFileWriter& writer) const {
    const int fd = openat(writer.Folder().PartsFd(), nwEnginePartName(writer.Name()).c_str(),
                          O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    const std::optional<nwPartFileIdentity> identity = fd >= 0 ? nwIdentityOfFile(fd) : std::nullopt;
    if (identity && *identity == m_part.file) {
        return fd;
    }
    if (fd >= 0) {
        close(fd);
    }
    return -1;
}

bool CPlatformPartFill::Continues(const std::optional<port::ContentRange>& range,
                                  std::uint64_t length) const {
    const nwByteRun asked = NextRequest();
    return Missing() && range && range->total == Total() && range->first == asked.offset &&
           range->last + 1 == asked.End() && length == asked.length;
}

bool CPlatformPartFill::Wrote(const nwFileWriter& writer, int fd, std::uint64_t count) {
    m_arrived += count;
    return m_arrived - m_vouched < kVouchStep || VouchArrived(writer, fd);
}

bool CPlatformPartFill::RunArrived(const nwFileWriter& writer, int fd) {
    if (!VouchArrived(writer, fd)) {
        return false;
    }
    ++m_current;
    m_arrived = m_vouched = 0;
    return true;
}

bool CPlatformPartFill::VouchArrived(const nwFileWriter& writer, int fd) {
    const nwByteRun& run = m_runs[m_current];
    // The record names whole blocks of pieces only: a block that arrived in part waits for the rest.
    std::uint64_t end = run.offset + m_arrived;
    if (end != run.End()) {
        const std::uint64_t pieceStart = end - end % m_part.resume->pieceLength;
        end = pieceStart + (end - pieceStart) / kEngineControlBlockLength * kEngineControlBlockLength;
    }
    const nwByteRun arrived{run.offset + m_vouched, end - (run.offset + m_vouched)};
    // The record never names a byte that is not on the disk.
    if (arrived.length > 0 &&
        (fdatasync(fd) != 0 || !nwVouchEngineRun(writer.Folder(), writer.Name(), m_part, arrived))) {
        return false;
    }
    m_vouched = end - run.offset;
    return true;
}

bool CPlatformPartFill::Finish(const nwFileWriter& writer) {
    return nwFoldEnginePart(writer.Folder(), writer.Name(), m_part);
}

void CPlatformPartFill::GiveUp(const nwFileWriter& writer) {
    nwDropEnginePart(writer.Folder(), writer.Name());
}
