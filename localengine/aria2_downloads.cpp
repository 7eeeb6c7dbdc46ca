#include "localengine/aria2_downloads.h"

#include "hivemesh/transport/net/nw_cdn_part_file.h"
#include "localengine/engine_part_files.h"

#include <algorithm>
#include <aria2/aria2.h>
#include <cstdlib>
#include <utility>

namespace {

using Events = std::vector<std::pair<Aria2Downloads::Gid, int>>;

// A proxy that no connection reaches: nothing can listen on the broadcast address.
constexpr char kNoFtpProxy[] = "http://255.255.255.255:9";

// Called by aria2 inside run(): only noted here, handled after the step.
int NoteEvent(aria2::Session*, aria2::DownloadEvent event, aria2::A2Gid gid, void* events) {
    static_cast<Events*>(events)->emplace_back(gid, static_cast<int>(event));
    return 0;
}

// Proxies from the environment would send loopback and LAN requests elsewhere; the engine connects
// directly, as the library's own requests do.
void DropProxySettings() {
    for (const char* name : {"http_proxy", "https_proxy", "ftp_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                             "HTTPS_PROXY", "FTP_PROXY", "ALL_PROXY", "NO_PROXY"}) {
        unsetenv(name);
    }
}

// Closes the handle aria2 gives for a download.
struct HandleCloser {
    void operator()(aria2::DownloadHandle* handle) const { aria2::deleteDownloadHandle(handle); }
};
using Handle = std::unique_ptr<aria2::DownloadHandle, HandleCloser>;

} // namespace

std::unique_ptr<Aria2Downloads> Aria2Downloads::Start() {
    DropProxySettings();
    if (aria2::libraryInit() != 0) {
        return nullptr;
    }
    std::unique_ptr<Aria2Downloads> downloads(new Aria2Downloads());
    aria2::SessionConfig config;
    config.keepRunning = true;       // the engine lives on between jobs
    config.useSignalHandler = false; // the engine's loop handles its signals
    config.downloadEventCallback = &NoteEvent;
    config.userData = &downloads->events_;
    const aria2::KeyVals options = {
        {"quiet", "true"},
        {"no-conf", "true"},
        {"no-netrc", "true"},
        {"follow-torrent", "false"},
        {"follow-metalink", "false"},
        {"check-certificate", "true"},
        // aria2 follows a redirect to any scheme it speaks, ftp and sftp too, and no option of its own limits
        // that. Every ftp and sftp request goes to this proxy instead (aria2 sends both through the
        // ftp-proxy), and the kernel refuses at once a TCP connection to the broadcast address: such a hop
        // fails without a byte leaving the machine, and the file fails with it. http and https have no proxy.
        {"ftp-proxy", kNoFtpProxy},
        {"max-concurrent-downloads", std::to_string(kMaxRunning)},
        {"auto-save-interval", "0"},
        {"max-download-result", "64"},
        {"disk-cache", "0"},
    };
    downloads->session_ = aria2::sessionNew(options, config);
    if (downloads->session_ == nullptr) {
        aria2::libraryDeinit();
        return nullptr;
    }
    return downloads;
}

Aria2Downloads::~Aria2Downloads() {
    if (session_ == nullptr) {
        return;
    }
    aria2::shutdown(session_, true);
    while (aria2::run(session_, aria2::RUN_ONCE) == 1) {
    }
    aria2::sessionFinal(session_);
    aria2::libraryDeinit();
}

std::optional<Aria2Downloads::Gid> Aria2Downloads::Add(Request request) {
    const aria2::KeyVals options = {
        {"dir", request.writer.Folder().PartsPath()},
        {"out", nwEnginePartName(request.writer.Name())},
        {"continue", "true"},
        {"auto-file-renaming", "false"},
        {"allow-overwrite", "false"},
        {"file-allocation", "none"},
        {"split", std::to_string(request.split)},
        {"max-connection-per-server", std::to_string(request.connectionsPerServer)},
        {"min-split-size", "1M"},
        {"piece-length", std::to_string(kEnginePieceLength)},
    };
    aria2::A2Gid gid = 0;
    if (request.uris.empty() || aria2::addUri(session_, &gid, request.uris, options) != 0) {
        return std::nullopt;
    }
    places_.emplace(gid, Place{std::move(request.writer), request.held, request.knownSize});
    // aria2 starts a queued download on the turn after it learns of it, but that turn first waits for its
    // sockets, up to a whole second when none of them has news. Pausing the download while it waits and
    // taking the pause back at once tells aria2 to skip that wait.
    if (aria2::pauseDownload(session_, gid) == 0) {
        aria2::unpauseDownload(session_, gid);
    }
    return gid;
}

void Aria2Downloads::Remove(Gid gid) {
    const Handle handle(aria2::getDownloadHandle(session_, gid));
    const bool running = handle && handle->getStatus() == aria2::DOWNLOAD_ACTIVE;
    const bool removed = aria2::removeDownload(session_, gid, true) == 0;
    writeback_.Forget(gid);
    // A running download goes on a later step, saving its control file through its folder first: the
    // folder stays open until its end is reported. A queued one is gone at once. A completed one keeps its
    // place until its name is on disk.
    if ((!running || !removed) && !naming_.contains(gid)) {
        places_.erase(gid);
    }
}

std::optional<Aria2Downloads::Figures> Aria2Downloads::Read(Gid gid) {
    const Handle handle(aria2::getDownloadHandle(session_, gid));
    if (!handle) {
        return std::nullopt;
    }
    return Figures{handle->getTotalLength(), handle->getCompletedLength(),
                   static_cast<std::uint32_t>(std::max(handle->getDownloadSpeed(), 0))};
}

void Aria2Downloads::SaveProgress(Gid gid) {
    const auto place = places_.find(gid);
    const Handle handle(aria2::getDownloadHandle(session_, gid));
    if (place == places_.end() || !handle || handle->getTotalLength() <= 0) {
        return;
    }
    place->second.awaitingRecord = false;
    nwEnginePartRecord record;
    record.total = static_cast<std::uint64_t>(handle->getTotalLength());
    record.kept = std::min(place->second.held, record.total);
    nwEngineControl& pieces = record.pieces.emplace();
    pieces.pieceLength = static_cast<std::uint32_t>(handle->getPieceLength());
    pieces.totalLength = record.total;
    pieces.bitfield = handle->getBitfield();
    // aria2's bitfield names whole pieces only: the blocks of a piece that the part file held when the
    // download began stay counted.
    pieces.Hold(place->second.held);
    writeback_.Vouch(gid, std::move(record));
}

void Aria2Downloads::SaveFirstRecords() {
    for (auto& [gid, place] : places_) {
        if (place.awaitingRecord) {
            SaveProgress(gid);
        }
    }
}

bool Aria2Downloads::Busy() {
    const aria2::GlobalStat stat = aria2::getGlobalStat(session_);
    return stat.numActive + stat.numWaiting > 0;
}

void Aria2Downloads::Steps(std::chrono::milliseconds budget) {
    const auto end = std::chrono::steady_clock::now() + budget;
    do {
        aria2::run(session_, aria2::RUN_ONCE);
    } while (events_.empty() && std::chrono::steady_clock::now() < end);
}

std::vector<Aria2Downloads::Event> Aria2Downloads::TakeEvents() {
    std::vector<Event> taken;
    for (const auto& [gid, event] : std::exchange(events_, {})) {
        const auto place = places_.find(gid);
        switch (event) {
        case aria2::EVENT_ON_DOWNLOAD_START:
            // Flushed from now on: a queued download has no file to flush yet.
            if (place != places_.end()) {
                writeback_.Track(gid, place->second.writer.SharedFolder(), place->second.writer.Name());
                place->second.awaitingRecord = true;
            }
            taken.push_back({gid, Outcome::Started, 0});
            continue;
        case aria2::EVENT_ON_DOWNLOAD_COMPLETE:
            writeback_.Forget(gid);
            if (place != places_.end() &&
                FinishEnginePart(place->second.writer.Folder(), place->second.writer.Name(),
                                 place->second.knownSize)) {
                // Reported once the name is on disk; the place (and with it the file's writer) stays taken
                // until then.
                naming_.insert(gid);
                writeback_.NameDurably(gid, place->second.writer.SharedFolder(), place->second.writer.Name());
                continue;
            }
            taken.push_back({gid, Outcome::Failed, -1});
            break;
        case aria2::EVENT_ON_DOWNLOAD_ERROR: {
            const Handle handle(aria2::getDownloadHandle(session_, gid));
            taken.push_back({gid, Outcome::Failed, handle ? handle->getErrorCode() : -1});
            break;
        }
        case aria2::EVENT_ON_DOWNLOAD_STOP:
            taken.push_back({gid, Outcome::Removed, 0});
            break;
        default:
            continue; // paused: it goes on
        }
        writeback_.Forget(gid);
        if (place != places_.end()) {
            places_.erase(place);
        }
    }
    SaveFirstRecords();
    for (const Gid gid : writeback_.TakeNamed()) {
        naming_.erase(gid);
        places_.erase(gid);
        taken.push_back({gid, Outcome::Complete, 0});
    }
    return taken;
}
