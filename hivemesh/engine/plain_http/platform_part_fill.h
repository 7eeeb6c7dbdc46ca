#pragma once

#include "hivemesh/transport/net/nw_cdn_engine_control.h"
#include "hivemesh/transport/net/nw_cdn_file_writer.h"
#include "hivemesh/transport/net/nw_cdn_part_file.h"
#include "port/http_head.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The plain-HTTP road's fill of a part file that the download engine left with holes. The engine fetches a
// file in long runs, one for each of its connections, so that an engine that ends in the middle leaves a part
// file whose record vouches for the start of each run, spread over the file. Where the road's settle gives
// such a part file back (nwSettleEnginePart), the road asks only for what the record does not vouch for: one
// request for each missing run ("Range: bytes=<first>-<last>", a 206 answer of exactly that run of a file of
// the record's size), each byte written at its offset in the part file. What arrives is flushed and vouched
// for in the record as it goes (every kVouchStep bytes and at the end of each run), so that a stop or an end
// of the process in the middle keeps it. Once no run is missing, the part file is whole and takes the file's
// own name (nwFoldEnginePart), and the road goes on from there as from any whole file.
//
// An answer that does not continue the run it was asked for (a server that ignores ranges, a file that
// changed on the server) ends the fill: the part file is dropped, and the road goes on from the file's own
// name, which never held more than a prefix.
//
// Threads: the thread that drives the plain-HTTP session at the moment, as the writer of the file.
class CPlatformPartFill {
public:
    // How much arrives between two flushes of the part file and its record.
    static constexpr std::uint64_t kVouchStep = 8 * 1024 * 1024;

    explicit CPlatformPartFill(nwEnginePart part);

    // The file's size, as the record gives it.
    std::uint64_t Total() const { return m_part.record->total; }
    // The bytes the part file holds that the record vouches for, with what arrived since.
    std::uint64_t HeldBytes() const;
    // Whether a run is still missing.
    bool Missing() const { return m_current < m_runs.size(); }
    // The bytes the next request asks for: the rest of the current run.
    nwByteRun NextRequest() const;
    // Where the next byte that arrives belongs in the file.
    std::uint64_t WriteOffset() const { return NextRequest().offset; }
    // Whether the current run arrived whole while the record could not vouch for it (RunArrived failed):
    // nothing of it is left to ask for, and RunArrived vouches for it again.
    bool RunAwaitsVouch() const { return Missing() && m_arrived == m_runs[m_current].length; }

    // Opens the part file for writing: -1 when the part file at the name is not the one that the record was
    // written for.
    int Open(const nwFileWriter& writer) const;
    // Whether a 206 answer with this Content-Range and Content-Length is the rest of the current run.
    bool Continues(const std::optional<port::ContentRange>& range, std::uint64_t length) const;
    // `count` bytes of the current run reached `fd` at WriteOffset(). Flushes and vouches for them every
    // kVouchStep; false when that fails (the attempt fails then; what arrived is vouched for with the rest
    // of the run).
    bool Wrote(const nwFileWriter& writer, int fd, std::uint64_t count);
    // The current run arrived whole: flushed and vouched for; the next one, if any, becomes current. False
    // when that fails.
    bool RunArrived(const nwFileWriter& writer, int fd);
    // No run is missing: the part file takes the file's own name. False when it cannot (nothing is lost).
    bool Finish(const nwFileWriter& writer);
    // Ends the fill: the part file and what vouches for it go.
    void GiveUp(const nwFileWriter& writer);

private:
    // Flushes `fd` and vouches for what arrived of the current run since the last time.
    bool VouchArrived(const nwFileWriter& writer, int fd);

    nwEnginePart m_part;
    std::vector<nwByteRun> m_runs; // missing when the fill began, in order
    std::size_t m_current = 0;     // the run being asked for
    std::uint64_t m_arrived = 0;   // bytes of the current run written
    std::uint64_t m_vouched = 0;   // bytes of the current run vouched for
};
