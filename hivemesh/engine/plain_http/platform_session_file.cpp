/*
 * Opens, writes and checks the one file that a plain-HTTP session writes for each attempt. Open
 * builds the path, takes the file's writer once through TakeWriter (which may leave a part file to
 * fill in m_fill), then opens either that part file (OpenPartFill) or the file's own name
 * (OpenOwnName), and reports in Held where the count goes on. RangeLine and Write look at m_fill
 * to choose between an open-ended resume from the caller's offset and the part file's next missing
 * run, and TakeFillAnswer and FillRunArrived end the fill. Every m_fill call takes *m_writer, so a
 * fill exists only while the writer does; Fail closes the file and drops both.
 */
#include "hivemesh/engine/plain_http/platform_session_file.h"

#include "hivemesh/transport/net/nw_cdn_part_file.h"
#include "hivemesh/transport/platform/ut_disk.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "port/http_head.h"
#include "port/write_all.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// The only status that TakeFillAnswer accepts for a part file's run.
constexpr std::uint32_t kStatusPartialContent = 206;

} // namespace

CPlatformSessionFile::Opening CPlatformSessionFile::Open(const JobFileEntry& entry, std::int64_t knownSize,
                                                         Held& held) {
    // Backslashes become slashes and a final slash is added: "dl\sub" becomes "dl/sub/", and with
    // fileName "a.bin" the path is "dl/sub/a.bin".
    std::string folder = entry.folder;
    std::replace(folder.begin(), folder.end(), '\\', '/');
    if (folder.back() != '/') {
        folder.push_back('/');
    }
    m_path = folder + entry.fileName;
    // Checked before any writer is taken, so a path that is too long takes nothing.
    if (m_path.size() > UT_MAX_PATH_LENGTH) {
        return Fail(ENAMETOOLONG);
    }
    // The writer is taken only at the file's first opening; later attempts reuse it and whatever
    // fill it settled.
    if (!m_writer) {
        // Busy goes back without Fail: nothing is logged as failed and nothing is let go, so a
        // later Open tries to take the writer again.
        if (const int error = TakeWriter(entry, folder, knownSize); error == EWOULDBLOCK) {
            return Opening::Busy;
        } else if (error != 0) {
            return Fail(error);
        }
    }
    // When OpenPartFill gives nothing (the part file became whole, or it could not be opened and
    // was given up), the file's own name is opened below.
    if (m_fill) {
        if (const std::optional<Opening> opening = OpenPartFill(held)) {
            return *opening;
        }
    }
    return OpenOwnName(entry.fileName, knownSize, held);
}

int CPlatformSessionFile::TakeWriter(const JobFileEntry& entry, const std::string& folder,
                                     std::int64_t knownSize) {
    nwFileWriter::Take take = nwFileWriter::TryTakeAt(folder, entry.fileName, entry.folderPins);
    // A writer taken holds its own part folder: the one of the file before goes if this is another.
    m_keptFolder.reset();
    switch (take.outcome) {
    case nwFileWriter::Outcome::Taken:
        break;
    case nwFileWriter::Outcome::Busy:
        // std::exchange logs only the first wait; m_waitLogged goes back to false once the writer
        // is taken.
        if (!std::exchange(m_waitLogged, true)) {
            ut_LogPrintf("[SDK]CPlatformSession::WriteFileOpen(file=%s) - Another download writes the file: "
                         "this one waits until it has let go of it.",
                         m_path.c_str());
        }
        return EWOULDBLOCK;
    case nwFileWriter::Outcome::Refused:
        ut_LogPrintf("[SDK]CPlatformSession::WriteFileOpen(file=%s) - %s", m_path.c_str(),
                     take.refusal.c_str());
        return EPERM;
    case nwFileWriter::Outcome::NoPartFolder:
        ut_LogPrintf(
            "[SDK]CPlatformSession::WriteFileOpen(file=%s) - The folder holds no part folder of this "
            "user's alone: the file is not written.",
            m_path.c_str());
        return EPERM;
    case nwFileWriter::Outcome::Failed:
        // A failure without an error number becomes EIO, so the caller never reads 0 as success.
        return take.error != 0 ? take.error : EIO;
    }
    // Only the Taken outcome reaches here; every other case has returned.
    m_writer.emplace(std::move(*take.writer));
    m_waitLogged = false;
    // With nothing settled there is no fill and every attempt opens the file's own name.
    if (std::optional<nwEnginePart> part = nwSettleEnginePart(*m_writer, knownSize)) {
        m_fill.emplace(std::move(*part));
    }
    return 0;
}

std::optional<CPlatformSessionFile::Opening> CPlatformSessionFile::OpenPartFill(Held& held) {
    if (!m_fill->Missing()) {
        // Whole: the part file takes the file's name, which then opens as any whole file.
        if (!m_fill->Finish(*m_writer)) {
            ut_LogPrintf(
                "[SDK]CPlatformSession::WriteFileOpen(file=%s) - The whole part file cannot take the "
                "file's name.",
                m_path.c_str());
            return Fail(EIO);
        }
        // With the fill gone, Open goes on to OpenOwnName, which opens the renamed file.
        m_fill.reset();
        return std::nullopt;
    }
    // A part file that cannot be opened is given up, and countedAnew tells the session that the
    // bytes it counted from the part file no longer hold before the own name is opened.
    m_fd = m_fill->Open(*m_writer);
    if (m_fd < 0) {
        m_fill->GiveUp(*m_writer);
        m_fill.reset();
        held.countedAnew = true;
        return std::nullopt;
    }
    if (m_fill->RunAwaitsVouch()) {
        // The run arrived whole but its record could not be written then: it is vouched for now, before
        // anything more is asked for (a request for the rest of it would ask for no byte).
        switch (FillRunArrived()) {
        case RunEnd::More:
            break;
        case RunEnd::Whole:
            // The whole part file took the file's name, which then opens as any whole file.
            Close();
            return std::nullopt;
        case RunEnd::Failed:
            ut_LogPrintf(
                "[SDK]CPlatformSession::WriteFileOpen(file=%s) - The part file's record cannot vouch "
                "for the run that arrived.",
                m_path.c_str());
            return Fail(EIO);
        }
    }
    // Total comes from the part file's record; Held.total stays -1 on the own-name path.
    held.bytes = m_fill->HeldBytes();
    held.total = static_cast<std::int64_t>(m_fill->Total());
    return Opening::Opened;
}

CPlatformSessionFile::Opening CPlatformSessionFile::OpenOwnName(const std::string& name,
                                                                std::int64_t knownSize, Held& held) {
    // Opened relative to the walked folder's descriptor; O_NOFOLLOW refuses a link as the last
    // name and O_CREAT makes the file when it is absent.
    m_fd =
        openat(m_writer->Folder().FolderFd(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    struct stat info {};
    if (m_fd < 0 || fstat(m_fd, &info) != 0) {
        // errno comes from openat or from fstat; Fail also closes a descriptor that opened before
        // fstat failed.
        return Fail(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return Fail(EINVAL);
    }
    if (info.st_uid != geteuid()) {
        ut_LogPrintf(
            "[SDK]CPlatformSession::WriteFileOpen(file=%s) - The file belongs to another user (uid %u): "
            "it is not written.",
            m_path.c_str(), static_cast<unsigned>(info.st_uid));
        return Fail(EPERM);
    }
    if (info.st_nlink > 1) {
        ut_LogPrintf(
            "[SDK]CPlatformSession::WriteFileOpen(file=%s) - The file has %u names: writing would change "
            "the file of the other names too, it is not written.",
            m_path.c_str(), static_cast<unsigned>(info.st_nlink));
        return Fail(EPERM);
    }
    // With knownSize 1000 and 1200 bytes on disk, the file is cut to 0 and Held.bytes becomes 0;
    // an unknown size (-1) or 0 skips this check.
    if (knownSize > 0 && info.st_size > knownSize) {
        ut_LogPrintf(
            "[SDK]CPlatformSession::WriteFileOpen(file=%s) - It holds %lld bytes, more than the file's "
            "%lld: it starts over.",
            m_path.c_str(), static_cast<long long>(info.st_size), static_cast<long long>(knownSize));
        if (ftruncate(m_fd, 0) != 0) {
            return Fail(errno);
        }
        // What an earlier attempt wrote of it went too: the next request asks from byte 0.
        info.st_size = 0;
        held.countedAnew = true;
    }
    // With 600 bytes on disk, the next RangeLine asks "Range: bytes=600-" once the session resumes
    // from here.
    held.bytes = static_cast<std::uint64_t>(info.st_size);
    return Opening::Opened;
}

// Fail always ends with no open file, no fill, no writer and no kept part folder.
CPlatformSessionFile::Opening CPlatformSessionFile::Fail(int error) {
    ut_LogPrintf("[SDK]CPlatformSession::WriteFileOpen(file=%s) failed : error=%u", m_path.c_str(),
                 static_cast<unsigned>(error));
    Close();
    LetGo();
    return Opening::Failed;
}

// Safe to call again: the descriptor is set to -1 once closed.
void CPlatformSessionFile::Close() {
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}

void CPlatformSessionFile::LetGo() {
    LetGoBeforeNextFile();
    m_keptFolder.reset();
}

void CPlatformSessionFile::LetGoBeforeNextFile() {
    if (m_writer) {
        // The shared part folder outlives the writer here; TakeWriter or LetGo drops it.
        m_keptFolder = m_writer->SharedFolder();
    }
    m_fill.reset();
    m_writer.reset();
}

std::string CPlatformSessionFile::RangeLine(std::uint64_t resumeOffset) const {
    char line[80];
    if (!m_fill) {
        // Open-ended resume: resumeOffset 600 gives "Range: bytes=600-".
        std::snprintf(line, sizeof line, "Range: bytes=%llu-", static_cast<unsigned long long>(resumeOffset));
        return line;
    }
    const nwByteRun run = m_fill->NextRequest();
    // The range's last byte is inclusive: a run at offset 4096 ending at 5120 gives
    // "bytes=4096-5119".
    std::snprintf(line, sizeof line, "Range: bytes=%llu-%llu", static_cast<unsigned long long>(run.offset),
                  static_cast<unsigned long long>(run.End() - 1));
    return line;
}

CPlatformSessionFile::Wrote CPlatformSessionFile::Write(const std::uint8_t* data, std::uint32_t length,
                                                        std::uint64_t resumeOffset, std::size_t& written) {
    written = 0;
    // writeAllAt writes at this offset, so bytes land where they were asked for whatever the
    // file's current end is.
    const std::uint64_t offset = m_fill ? m_fill->WriteOffset() : resumeOffset;
    const bool complete =
        m_fd >= 0 && port::writeAllAt(m_fd, data, length, static_cast<off_t>(offset), &written);
    // What arrived of a part file's run is vouched for as it goes.
    if (m_fill && written > 0 && !m_fill->Wrote(*m_writer, m_fd, written)) {
        return Wrote::Unvouched;
    }
    return complete ? Wrote::All : Wrote::Short;
}

bool CPlatformSessionFile::StartOver() {
    // A closed file cannot start over either, and returns false.
    if (m_fd < 0 || ftruncate(m_fd, 0) != 0) {
        // Without an empty file nothing may be written: the attempt fails and the next one resumes.
        Close();
        return false;
    }
    return true;
}

bool CPlatformSessionFile::TakeFillAnswer(std::uint32_t status, const std::string& contentRange,
                                          std::uint64_t length, const std::string& url) {
    // Both the 206 status and a Content-Range that continues the asked run with this length are
    // needed.
    if (status == kStatusPartialContent && m_fill->Continues(port::ParseContentRange(contentRange), length)) {
        return true;
    }
    ut_LogPrintf(
        "[SDK]CPlatformSession::OnHttpClientExResponse() - Status %u, Content-Range \"%s\" is not the "
        "part file's missing bytes from %llu: it goes, and the file goes on from its own name : %s",
        static_cast<unsigned>(status), contentRange.c_str(),
        static_cast<unsigned long long>(m_fill->WriteOffset()), url.c_str());
    // The writer is kept, so the next Open finds no fill and opens the file's own name without
    // taking the writer again.
    Close();
    m_fill->GiveUp(*m_writer);
    m_fill.reset();
    return false;
}

CPlatformSessionFile::RunEnd CPlatformSessionFile::FillRunArrived() {
    // The run is recorded first; only then does Missing decide between asking for more and
    // finishing.
    if (!m_fill->RunArrived(*m_writer, m_fd)) {
        return RunEnd::Failed;
    }
    if (m_fill->Missing()) {
        return RunEnd::More;
    }
    if (!m_fill->Finish(*m_writer)) {
        return RunEnd::Failed;
    }
    // m_fd stays open on the part file that now has the file's name, so the session can check it
    // with HoldsWholeFile.
    m_fill.reset();
    return RunEnd::Whole;
}

bool CPlatformSessionFile::HoldsWholeFile(std::int64_t size) const {
    struct stat info {};
    if (m_fd >= 0 && fstat(m_fd, &info) == 0 && info.st_size == size) {
        return true;
    }
    ut_LogPrintf(
        "[SDK]CPlatformSession::OnFileFinished(file=%s) - It holds %lld bytes, not the file's %lld: it "
        "is not complete.",
        m_path.c_str(), static_cast<long long>(m_fd >= 0 ? info.st_size : -1), static_cast<long long>(size));
    return false;
}
