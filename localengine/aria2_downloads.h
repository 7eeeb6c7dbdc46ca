#pragma once

#include "hivemesh/transport/net/nw_cdn_file_writer.h"
#include "hivemesh/transport/net/nw_cdn_part_file.h"
#include "localengine/file_writeback.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace aria2 {
struct Session;
}

// The engine's downloads, on libaria2. Each file is one aria2 download of all its mirror URLs at once,
// segmented over several connections, written as the file's part file into its folder's part folder
// (nw_cdn_part_file.h), which aria2 reaches through the descriptor held open for it, so that no rename or
// link along the path can send its writes elsewhere. Once complete the part file takes the file's name,
// and the download is reported complete when that name is on disk (FileWriteback::NameDurably). aria2's
// options:
//   continue=true            a partial file is resumed (a server that ignores Range fails it, error 8);
//                            a complete file counts as done
//   auto-file-renaming=false an existing file is never renamed, and Content-Disposition never names one
//   allow-overwrite=false    nor is it overwritten from the start
//   file-allocation=none     bytes reach the disk as they come
//   auto-save-interval=0     aria2 writes its control file (the finished pieces) only when a download
//                            stops or fails or the engine ends: its own saves cost two fsyncs each, at the
//                            start of every download too, which for small files took longer than the
//                            download. The engine saves the part file's record itself instead
//                            (SaveProgress).
//   split / max-connection-per-server / min-split-size=1M   the connections of one file
//   piece-length=1M          the pieces of every control file and record (kEnginePieceLength)
//   (stream-piece-selector left as it is: each connection fetches a long run of the file on one persistent
//   connection, a request for the run and not for each piece; a job that moves to the plain-HTTP road
//   fetches only the runs the part file's record does not vouch for, platform_part_fill.h)
//   disk-cache=0             received bytes go straight to the file: aria2's cache copies each 16 KiB
//                            read once more and still writes it on its own, so it only costs time and
//                            memory here
// Once aria2 starts a download, its file is flushed to disk as it fills (FileWriteback), so that aria2's
// fsync at the end finds little left.
// TLS peers are verified against the system's trust store (check-certificate=true). Connections are
// direct: no proxy, not even from the environment; no .netrc, no configuration file, and a downloaded
// torrent or metalink is never followed. Only http and https are fetched, on every hop: a redirect to
// another scheme fails the try (ftp and sftp go to a proxy that cannot be reached).
//
// Threads: libaria2 is single-threaded: one thread (the engine's loop) makes every call, from Start to the
// destructor. Only one object may exist per process.
class Aria2Downloads {
public:
    using Gid = std::uint64_t;

    struct Request {
        std::vector<std::string> uris; // the file's mirrors
        // The file's one writer, with its folder and part folder: held until aria2 has let go of the
        // download (and the file's name, once complete, is on disk). aria2 writes the part file of its name.
        nwFileWriter writer;
        std::uint64_t held = 0; // the bytes from byte 0 on that the part file holds already
        std::int64_t knownSize =
            -1;        // the file's size where the job gives it: another length is no whole file
        int split = 4; // pieces downloaded at once
        int connectionsPerServer = 1; // connections to one mirror
    };

    // What happened to a download.
    enum class Outcome {
        Started,  // aria2 took it from its queue and runs it
        Complete, // its file is whole under its own name, and the name is on disk
        Failed,   // errorCode tells why (aria2's exit status numbers; -1: the file could not take its name)
        Removed,  // by Remove
    };
    struct Event {
        Gid gid = 0;
        Outcome outcome = Outcome::Complete;
        int errorCode = 0;
    };

    // aria2's error number for "not enough disk space".
    static constexpr int kErrorNotEnoughDiskSpace = 9;

    // aria2's figures of a download.
    struct Figures {
        std::int64_t totalBytes = 0; // 0 until the size is known
        std::int64_t bytesDone = 0;
        std::uint32_t speed = 0; // bytes per second
    };

    // Starts libaria2 and its session; nullptr when it cannot.
    static std::unique_ptr<Aria2Downloads> Start();
    // Ends every download (partial files keep their control files for a later resume) and the session.
    ~Aria2Downloads();
    Aria2Downloads(const Aria2Downloads&) = delete;
    Aria2Downloads& operator=(const Aria2Downloads&) = delete;

    // Queues a download; aria2 starts it when fewer than kMaxRunning run. Nothing when aria2 refuses it (the
    // writer is let go then).
    std::optional<Gid> Add(Request request);
    // Ends a download, running or queued, at once; its Removed event may follow a later Steps. A running
    // download's control file is saved by aria2 on that later step.
    void Remove(Gid gid);
    // Nothing for a download aria2 no longer knows.
    std::optional<Figures> Read(Gid gid);
    // Saves the record of a running download's part file, naming its finished pieces and the bytes the
    // part file held when it was added, once the pieces are on disk (FileWriteback::Vouch): an engine ended
    // unasked thus leaves a part file that the next one, or the plain-HTTP road, resumes from, holding at
    // least what it held before. Called with each progress report of the download's job, about once a
    // second (a turn of aria2 that waits for stalled sockets can make it two); the first record of a
    // download is saved as soon as aria2 knows the file's size.
    void SaveProgress(Gid gid);

    // Downloads are running or queued: Steps has work.
    bool Busy();
    // Turns of aria2's event loop, one after the other, until `budget` has passed or a download started
    // or ended. Each turn reads at most 16 KiB from each connection and waits for its sockets at most
    // about a second, not at all while bytes flow.
    void Steps(std::chrono::milliseconds budget);
    // What happened since the last call, in order.
    std::vector<Event> TakeEvents();
    // Readable when TakeEvents has a completion to give that Steps does not see come (its name reached the
    // disk): the loop polls it beside its sockets.
    int WakeFd() const { return writeback_.WakeFd(); }

    // The most downloads aria2 runs at once; the rest wait in its queue.
    static constexpr int kMaxRunning = 16;

private:
    // Where a download writes.
    struct Place {
        nwFileWriter writer;
        std::uint64_t held = 0;
        std::int64_t knownSize = -1;
        bool awaitingRecord = false; // started, and no record saved yet
    };

    // Saves the first record of each started download as soon as aria2 knows its file's size, so that
    // whatever ends it from then on finds a record that aria2's control file can count beside.
    void SaveFirstRecords();

    Aria2Downloads() = default;

    aria2::Session* session_ = nullptr;
    std::map<Gid, Place> places_;             // each download added that aria2 has not let go of, or whose
                                              // name is not yet on disk
    std::set<Gid> naming_;                    // completed: their names on the way to the disk
    std::vector<std::pair<Gid, int>> events_; // (download, aria2's event) as reported during Steps
    // The files of the running downloads. It goes first at the end, its thread stopped, so that the places
    // let go of their files' writers only once nothing of the engine writes them any more.
    FileWriteback writeback_;
};
