#pragma once

#include "hivemesh/engine/job_file_entry.h"
#include "hivemesh/engine/plain_http/platform_part_fill.h"
#include "hivemesh/transport/net/nw_cdn_file_writer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The file that a plain-HTTP session (CPlatformSession) writes, one file of its job at a time.
//
// At the file's first opening the session becomes the file's one writer (nw_cdn_file_writer.h), through the
// walk that the download engine takes too (port/folder_walk.h: no link or folder that another user could have
// put on the way, nor any folder in the place of one that the file's add pinned), and settles what the
// engine left of the file
// (nwSettleEnginePart); it stays the writer over every attempt and mirror until it lets go of the file. Each
// attempt then opens, in the folder the walk reached:
// - the file's own name, never through a link and only as a regular file of this user with no other name
//   (another user may have put one in a folder that others can write: its bytes are not ours to resume from,
//   and it stays theirs to change; a second name of a file elsewhere would have that file written). A file
//   that holds more than the file's known size is no prefix of it (it changed on the server): it starts over.
//   The requests go on from the resume offset ("Range: bytes=N-");
// - or, where the engine left a part file with holes, that part file, whose missing runs the attempts ask for
//   and fill (platform_part_fill.h) until it takes the file's own name.
// Every byte lands at the offset it was asked for, whatever the file's end is. Writes go through the page
// cache (forcing every chunk to the disk more than doubles the time of a large download, and a resume starts
// from what the file holds), but for what a part file's record vouches for, which is on the disk first.
//
// Threads: the thread that drives the session at the moment (its starter, then each worker). It logs; it
// reports nothing.
class CPlatformSessionFile {
public:
    enum class Opening {
        Opened, // the file is open
        Busy,   // another download writes the file: the session waits until it has let go of it
        Failed, // the file cannot be written (logged); the session is no longer its writer
    };
    // What the opened file holds.
    struct Held {
        std::uint64_t bytes = 0;  // from where the session's count goes on: the own name's length, or the
                                  // bytes a part file holds
        std::int64_t total = -1;  // the file's size where the part file's record gives it
        bool countedAnew = false; // what the session counted of the file is gone (a fill ended, or the
                                  // file held more than its size and started over)
    };

    // Opens the file `entry` of `knownSize` bytes (-1: unknown) for the next attempt.
    Opening Open(const JobFileEntry& entry, std::int64_t knownSize, Held& held);
    // The path of the file, for the log and the reports.
    const std::string& Path() const { return m_path; }
    bool IsOpen() const { return m_fd >= 0; }
    // Closes the file; the session stays its writer.
    void Close();
    // The session is no longer the file's writer, and lets go of the file's part folder.
    void LetGo();
    // The same, but the part folder is kept until the next file's writer is taken (or LetGo): a job of many
    // files in one folder then makes and removes its part folder once, not once for each file, which costs
    // more than the download of a small file.
    void LetGoBeforeNextFile();

    // The Range line of the next request, which goes on from `resumeOffset` in the file's own name.
    std::string RangeLine(std::uint64_t resumeOffset) const;
    // What a write did.
    enum class Wrote {
        All,       // every byte reached the file
        Short,     // a write failed: `written` tells how many bytes reached the file before
        Unvouched, // every byte reached the part file, but the record cannot vouch for them
    };
    // Writes bytes of the answer where they belong.
    Wrote Write(const std::uint8_t* data, std::uint32_t length, std::uint64_t resumeOffset,
                std::size_t& written);
    // The file's own name starts again from byte 0; false (the file closed) when it cannot.
    bool StartOver();

    // While a part file is filled: whether an answer continues the run it asked for. When not, the fill ends
    // (logged): the part file goes and the file is closed; the next attempt opens the file's own name.
    bool IsFilling() const { return m_fill.has_value(); }
    bool TakeFillAnswer(std::uint32_t status, const std::string& contentRange, std::uint64_t length,
                        const std::string& url);
    // What the end of a run of the part file did.
    enum class RunEnd {
        More,   // the next attempt asks for the next missing run
        Whole,  // the part file is whole and took the file's own name, still open here
        Failed, // the run could not be vouched for, or the part file could not take its name: the attempt
                // fails
    };
    RunEnd FillRunArrived();

    // Whether the open file is `size` bytes long, as a complete file must be (logged when not).
    bool HoldsWholeFile(std::int64_t size) const;

private:
    // Becomes the file's writer and settles what the engine left of it; 0, EWOULDBLOCK, or the error.
    int TakeWriter(const JobFileEntry& entry, const std::string& folder, std::int64_t knownSize);
    // Opens the part file being filled (or gives it the file's name once whole); nothing when the file's own
    // name is to be opened instead.
    std::optional<Opening> OpenPartFill(Held& held);
    Opening OpenOwnName(const std::string& name, std::int64_t knownSize, Held& held);
    Opening Fail(int error);

    std::string m_path;
    std::optional<nwFileWriter> m_writer;
    std::shared_ptr<const nwEnginePartFolder> m_keptFolder; // the part folder of the file before
    std::optional<CPlatformPartFill> m_fill;
    int m_fd = -1;
    bool m_waitLogged = false; // the wait for the file's other writer was logged
};
