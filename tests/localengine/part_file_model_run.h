#pragma once

// The runs of the part-file model (part_file_model_test.cpp): one or two downloads of one file at once, each
// a job of an engine program or a plain-road session, of this process or of another, started and ended as
// the model drew them, a look at the file at each report of it done, the moment the report comes, and at
// the requests of each plain-road download that took over a part file with holes.

#include "hivemesh/engine/plain_http/platform_session.h"
#include "hivemesh/transport/net/nw_cdn_file_writer.h"
#include "tests/localengine/part_file_model_fill.h"
#include "tests/support/engine_client.h"
#include "tests/support/local_engine_process.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/spawned_program.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace part_file_model_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::EngineClient;
using test_support::HttpFault;
using test_support::LocalEngineProcess;
using test_support::LoopbackHttpServer;

// How long an end waits for its download's first request, from which its moment counts: a download that
// waits for another one's file, or finds it whole, may ask nothing for a while.
constexpr std::chrono::milliseconds kFirstRequestWait = 2s;
constexpr std::chrono::milliseconds kWait = 60s;
// How often a run looks at its downloads, and the watcher at their reports.
constexpr std::chrono::milliseconds kLookEvery = 2ms;
constexpr int kMaxDownloads = 2;
inline const std::string kName = "file.bin";

// The URL path of the file for the download `index` of a run: two jobs of one file may name other mirrors,
// and a fault of the server for one download leaves the other alone.
inline std::string PathOf(int index) {
    return "/m/" + std::to_string(index) + "/" + kName;
}

// What a plain-road session of this process reports.
class SessionOutcome : public IPlatFormSessionEventListener {
public:
    void OnPlatFormSessionCompleted(void*) override { End(); }
    void OnPlatFormSessionFail(void*, const char*) override { End(); }
    void OnPlatFormFileCompleted(void*, const JobFileEntry*) override {
        const std::lock_guard lock(mutex_);
        fileDone_ = true;
    }
    void OnPlatFormSessionProgress(void*) override {}
    void OnPlatFormFileOpened(const char*, void*) override {}
    void OnPlatFormSessionError(void*, std::uint32_t, const char*) override {}

    bool Ended() {
        const std::lock_guard lock(mutex_);
        return ended_;
    }
    bool FileDone() {
        const std::lock_guard lock(mutex_);
        return fileDone_;
    }

private:
    void End() {
        const std::lock_guard lock(mutex_);
        ended_ = true;
    }

    std::mutex mutex_;
    bool ended_ = false;
    bool fileDone_ = false;
};

// A download of the file in a process of its own (download_probe_main.cpp), as a second library process of
// the user runs one. Both the run and the watcher of reports use it.
class DownloadProcess {
public:
    void Start(std::vector<std::string> arguments) {
        const std::lock_guard lock(mutex_);
        program_ = std::make_unique<test_support::SpawnedProgram>(
            DOWNLOAD_PROBE_PATH,
            test_support::SpawnedProgram::Options{.arguments = std::move(arguments),
                                                  .environment = test_support::CurrentEnvironment(),
                                                  .workingFolder = {},
                                                  .outputFile = {}});
    }
    // SIGTERM stops its download; SIGKILL ends the process at once.
    void Signal(int signal) {
        const std::lock_guard lock(mutex_);
        if (program_ && signal == SIGKILL) {
            program_->Kill();
            killed_ = true;
        } else if (program_) {
            program_->Signal(signal);
        }
    }
    bool ReportedDone() {
        const std::lock_guard lock(mutex_);
        while (program_ && !done_) {
            const std::optional<char> report = program_->ReadPipeByte(0ms);
            if (!report) {
                break;
            }
            done_ = *report == 'd';
        }
        return done_;
    }
    // Whether it was started and has ended.
    bool Ended() {
        const std::lock_guard lock(mutex_);
        return program_ && program_->WaitForEnd(0ms).has_value();
    }
    // Whether it ended by itself with status 0, or 1 when `engineGone` (its engine ended before it could
    // reach it), or was killed, waiting for its end up to `within`. A sanitizer's report or a crash ends it
    // otherwise.
    bool EndedWell(std::chrono::milliseconds within, bool engineGone) {
        const std::lock_guard lock(mutex_);
        const std::optional<int> status = program_ ? program_->WaitForEnd(within) : std::nullopt;
        const int exit = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
        return status && (killed_ || exit == 0 || (engineGone && exit == 1));
    }

private:
    std::mutex mutex_;
    std::unique_ptr<test_support::SpawnedProgram> program_;
    bool done_ = false;
    bool killed_ = false;
};

// Where a download of a run writes from.
enum class Road {
    Engine, // a job of an engine program
    Plain,  // a plain-road session
};

// How a download ends.
enum class End {
    Complete,    // it is left to end by itself
    Stop,        // its job is stopped: the client's stop, the session deleted (SIGTERM to another process)
    Gone,        // its library process goes: its engine client's connection closes, or SIGKILL to it
    Terminate,   // its engine ends (SIGTERM), as at a logout
    Kill,        // its engine is killed (SIGKILL)
    NotFound,    // the server answers 404 from a moment on
    Unavailable, // the server answers 503 from a moment on, once or for good
    Dropped,     // the server drops its connections at a moment and serves the next requests
};

// One download of the file in a run, as the seed drew it, and its state while the run goes on.
struct Download {
    int index = 0; // its URL (PathOf), and its job id (index + 1) for this process's engine client
    Road road = Road::Engine;
    int engine = 0;         // Engine: which engine program of the run it runs on
    bool elsewhere = false; // in a process of its own, as a second library process of the user
    bool sizeGiven = false;
    End end = End::Complete;
    std::vector<std::uint64_t> stallOffsets; // where its responses pause until its end; none: no pause
    bool once = false;                       // Unavailable: the server answers 503 to one request only
    std::chrono::milliseconds startAfter{0}; // after the run's start
    std::chrono::milliseconds endAfter{0};   // after its first request

    bool started = false;
    bool sent = false;    // Engine: the job went to a running engine over an open connection
    bool stopped = false; // Engine, in this process: its job was stopped
    bool endTaken = false;
    Clock::time_point startedAt;
    std::size_t requestsBefore = 0;
    std::optional<Clock::time_point> endAt;
    // Plain: the runs of the file that the part file's record vouched for, spread over the file, before the
    // download took the file over (SpreadRunsOf; none where it vouched for one run at most, or where the
    // download asked for something before they could be read); nothing until they are read.
    std::optional<std::vector<nwByteRun>> vouchedBefore;
    SessionOutcome outcome;                    // Plain, in this process
    std::unique_ptr<CPlatformSession> session; // Plain, in this process, until it is stopped
    DownloadProcess process;                   // in another process

    // The ends a download of `road` may have.
    static const std::vector<End>& EndsOf(Road road, bool elsewhere) {
        static const std::vector<End> engine = {End::Complete,    End::Stop,   End::Gone,
                                                End::Terminate,   End::Kill,   End::NotFound,
                                                End::Unavailable, End::Dropped};
        static const std::vector<End> plainHere = {End::Complete, End::Stop, End::NotFound, End::Unavailable,
                                                   End::Dropped};
        static const std::vector<End> plainElsewhere = {End::Complete, End::Stop,        End::Gone,
                                                        End::NotFound, End::Unavailable, End::Dropped};
        return road == Road::Engine ? engine : elsewhere ? plainElsewhere : plainHere;
    }

    std::uint32_t JobId() const { return static_cast<std::uint32_t>(index) + 1; }
    std::string Path() const { return PathOf(index); }
    std::string Describe() const {
        static const char* const kEnds[] = {"completes",
                                            "stopped",
                                            "its library process gone",
                                            "SIGTERM to its engine",
                                            "SIGKILL to its engine",
                                            "404",
                                            "503",
                                            "connections dropped"};
        std::string text = road == Road::Engine ? "engine " + std::to_string(engine) + " job" : "plain road";
        text += elsewhere ? " of another process" : " here";
        text +=
            std::string(sizeGiven ? ", size given, " : ", size not given, ") + kEnds[static_cast<int>(end)];
        if (end == End::Unavailable) {
            text += once ? " once" : " for good";
        }
        text += (stallOffsets.empty() ? "" : " in pieces") + std::string(" after ") +
                std::to_string(endAfter.count()) + " ms";
        if (index > 0) {
            text += ", starting " + std::to_string(startAfter.count()) + " ms after the first";
        }
        return text;
    }
};

// An engine program of a run, and this process's client of it (the library of this process). A process has
// one network root, so another client of the engine is another process (DownloadProcess).
struct EngineProgram {
    std::unique_ptr<LocalEngineProcess> process;
    std::unique_ptr<EngineClient> client;
    bool open = false; // the client's connection
    bool runs = false;
    bool endedByAnEnd = false; // Terminate or Kill: a client of another process may have found it gone
};

// One or two downloads of the file at once, from their starts to their ends as drawn, the look at the file at
// each report of it done, the moment the report comes, on a watcher thread of its own, and the look at the
// requests of each plain-road download against what the part file's record vouched for before it took the
// file over.
class DownloadRun {
public:
    // Looks at the file after a report of it done: empty when it is right, else what is wrong.
    using Look = std::function<std::string()>;

    DownloadRun(LoopbackHttpServer& server, std::string folder, std::int64_t size,
                std::vector<std::unique_ptr<Download>> downloads, Look look)
        : server_(server), folder_(std::move(folder)), size_(size), downloads_(std::move(downloads)),
          look_(std::move(look)), looks_(downloads_.size()) {}
    ~DownloadRun() { StopWatching(); }
    DownloadRun(const DownloadRun&) = delete;
    DownloadRun& operator=(const DownloadRun&) = delete;

    // Runs the downloads until each has ended and every engine of the run has ended too.
    void Go() {
        logLength_ = LogLength();
        StartEngines();
        if (testing::Test::HasFatalFailure()) {
            return;
        }
        watcher_ = std::thread([this] { Watch(); });
        const Clock::time_point start = Clock::now();
        while (std::any_of(downloads_.begin(), downloads_.end(),
                           [](const std::unique_ptr<Download>& download) { return !download->endTaken; })) {
            for (const std::unique_ptr<Download>& download : downloads_) {
                Advance(*download, start);
                if (testing::Test::HasFatalFailure()) {
                    return;
                }
                if (download->started) {
                    ReadWhatTheRecordVouchesBeforeTakeOver(*download);
                }
            }
            std::this_thread::sleep_for(kLookEvery);
        }
        WaitForTheEnds();
        if (testing::Test::HasFatalFailure()) {
            return;
        }
        EndEverything();
        StopWatching();
        if (!testing::Test::HasFatalFailure()) {
            CheckTheFills();
        }
    }

    // What the look at each download's report of the file done found: nothing where no report came.
    const std::vector<std::optional<std::string>>& Looks() const { return looks_; }
    // Whether every end was one that the engines and the roads saw (no writer was killed).
    bool EndsSeen() const { return !killed_; }
    // Whether a plain-road download asked for a hole of a part file, and whether an answer that was not the
    // hole it asked for ended a fill.
    bool Filled() const { return filled_; }
    bool FillEnded() const { return fillEnded_; }
    // The plain-road downloads whose requests were checked against the runs spread over the file that the
    // part file's record vouched for before they took the file over.
    int FillsChecked() const { return fillsChecked_; }

private:
    void StartEngines() {
        for (const std::unique_ptr<Download>& download : downloads_) {
            if (download->road != Road::Engine) {
                continue;
            }
            EngineProgram& engine = engines_[download->engine];
            if (!engine.process) {
                engine.process =
                    std::make_unique<LocalEngineProcess>(LOCAL_ENGINE_PATH, LocalEngineProcess::Options{});
                ASSERT_TRUE(engine.process->WaitUntilReady());
                engine.runs = true;
            }
            if (!download->elsewhere && !engine.client) {
                engine.client = std::make_unique<EngineClient>();
                ASSERT_TRUE(engine.client->Connect(engine.process->port()));
                engine.open = true;
            }
        }
    }

    void Advance(Download& download, Clock::time_point start) {
        const Clock::time_point now = Clock::now();
        if (!download.started) {
            if (now >= start + download.startAfter) {
                Start(download);
            }
            return;
        }
        if (download.endTaken) {
            return;
        }
        if (!download.endAt && (server_.requestCount(download.Path()) > download.requestsBefore ||
                                Ended(download) || now >= download.startedAt + kFirstRequestWait)) {
            download.endAt = now + download.endAfter;
        }
        if (download.endAt && now >= *download.endAt) {
            TakeEnd(download);
            download.endTaken = true;
        }
    }

    void Start(Download& download) {
        download.requestsBefore = server_.requestCount(download.Path());
        ReadWhatTheRecordVouchesBeforeTakeOver(download);
        if (!download.stallOffsets.empty()) {
            server_.setFault(download.Path(), HttpFault{.stallAtOffsets = download.stallOffsets});
        }
        const std::string url = server_.url(download.Path());
        const std::string given = std::to_string(download.sizeGiven ? size_ : -1);
        if (download.road == Road::Engine) {
            const EngineProgram& engine = engines_[download.engine];
            if (download.elsewhere && engine.runs) {
                download.process.Start(
                    {"engine", std::to_string(engine.process->port()), folder_, kName, url, given});
                download.sent = true;
            } else if (engine.runs && engine.open) {
                engine.client->SendJob(download.JobId(),
                                       {{folder_, kName, url, download.sizeGiven ? size_ : -1}});
                download.sent = true;
            }
        } else if (download.elsewhere) {
            download.process.Start({"plain", folder_, kName, url, given, std::to_string(size_)});
        } else {
            std::vector<std::unique_ptr<JobFileEntry>> files;
            files.push_back(std::make_unique<JobFileEntry>());
            files[0]->urlList = url;
            files[0]->folder = folder_;
            files[0]->fileName = kName;
            files[0]->size = download.sizeGiven ? size_ : -1;
            download.session = std::make_unique<CPlatformSession>(&download.outcome, nullptr);
            download.session->Start(files, {size_});
        }
        download.started = true;
        download.startedAt = Clock::now();
    }

    void TakeEnd(Download& download) {
        switch (download.end) {
        case End::Complete:
            break;
        case End::Stop:
            Stop(download);
            break;
        case End::Gone:
            if (download.elsewhere) {
                download.process.Signal(SIGKILL);
                // The engine of a client that goes sees it go; a plain road's writer is killed.
                killed_ = killed_ || download.road == Road::Plain;
            } else if (engines_[download.engine].open) {
                engines_[download.engine].client->Close();
                engines_[download.engine].open = false;
            }
            break;
        case End::Terminate:
            engines_[download.engine].endedByAnEnd = true;
            EndEngine(engines_[download.engine]);
            break;
        case End::Kill:
            engines_[download.engine].endedByAnEnd = true;
            if (engines_[download.engine].runs) {
                engines_[download.engine].process->Kill();
                engines_[download.engine].runs = false;
                killed_ = true;
            }
            break;
        case End::NotFound:
        case End::Unavailable:
            // The moment the server fails the file is the point: a random one. The requests that stall in
            // pieces then end without the rest.
            server_.setFault(download.Path(),
                             HttpFault{.status = download.end == End::NotFound ? 404 : 503,
                                       .body = "not now",
                                       .times = download.end == End::Unavailable && download.once ? 1 : 0});
            server_.dropHeld(download.Path());
            break;
        case End::Dropped:
            server_.clearFault(download.Path());
            server_.dropHeld(download.Path());
            break;
        }
    }

    void Stop(Download& download) {
        if (download.elsewhere) {
            download.process.Signal(SIGTERM);
            return;
        }
        if (download.road == Road::Plain) {
            download.session.reset();
            return;
        }
        const EngineProgram& engine = engines_[download.engine];
        if (!download.sent || !engine.runs || !engine.open) {
            return;
        }
        EngineClient& client = *engine.client;
        client.SendStop(download.JobId(), client.EngineJobIdOf(download.JobId()));
        // The engine has taken the stop once it answers what comes after it.
        const std::size_t statuses = client.listener.CallsStartingWith("status").size();
        client.WithLayer([](tzICDNLocalClientLayer* layer) { layer->SendStatusQuery(); });
        ASSERT_TRUE(client.WaitFor("status", statuses + 1));
        download.stopped = true;
    }

    // SIGTERM, as a logout ends the engine: it lets go of its downloads first.
    void EndEngine(EngineProgram& engine) {
        if (!engine.runs) {
            return;
        }
        kill(engine.process->pid(), SIGTERM);
        engine.runs = false;
        ASSERT_EQ(engine.process->WaitForExit(kWait), std::optional<int>(0))
            << (kill(engine.process->pid(), 0) == 0 ? "the engine still runs"
                                                    : "the engine ended by a signal");
    }

    // Plain: what the part file's record vouches for before the download takes the file over, read as the
    // file's writer (so that nothing changes it meanwhile) the moment before the download starts, or, where
    // another download of the run writes the file then, the moment that one has let go of it. From the
    // download's first request on it may have written the file itself: too late to read it then. Between
    // this read and the download's take-over, the other download may take the file first; it only adds to
    // what the record vouches for, makes the file whole, or ends a fill in a line of the log.
    void ReadWhatTheRecordVouchesBeforeTakeOver(Download& download) {
        if (download.road != Road::Plain || download.vouchedBefore) {
            return;
        }
        const nwFileWriter::Take take = nwFileWriter::TryTakeAt(folder_, kName);
        if (take.outcome == nwFileWriter::Outcome::Busy) {
            return; // read on a later turn
        }
        download.vouchedBefore =
            take.writer && server_.requestCount(download.Path()) == download.requestsBefore
                ? SpreadRunsOf(nwEnginePart::Read(take.writer->Folder(), kName, size_),
                               static_cast<std::uint64_t>(size_))
                : std::vector<nwByteRun>{};
    }

    // Each plain-road download that took over a part file whose record vouched for runs spread over the file
    // asked for none of their bytes, unless a fill of the run ended on an answer that was not the run asked
    // for.
    void CheckTheFills() {
        fillEnded_ = FillEndedSince(logLength_);
        for (const std::unique_ptr<Download>& download : downloads_) {
            if (download->road != Road::Plain) {
                continue;
            }
            const std::vector<test_support::HttpRequestHead> requests = server_.requests(download->Path());
            filled_ = filled_ || AskedForAHole(requests, download->requestsBefore);
            if (!download->vouchedBefore || download->vouchedBefore->empty() || fillEnded_) {
                continue;
            }
            ++fillsChecked_;
            const std::vector<std::string> asked =
                VouchedBytesAsked(requests, download->requestsBefore, static_cast<std::uint64_t>(size_),
                                  *download->vouchedBefore);
            ASSERT_TRUE(asked.empty())
                << "download " << download->index << " took over a part file whose record vouched for "
                << testing::PrintToString(*download->vouchedBefore)
                << ", and asked for them again: " << testing::PrintToString(asked);
        }
    }

    bool Ended(Download& download) {
        if (download.elsewhere) {
            return (download.road == Road::Engine && !download.sent) || download.process.Ended();
        }
        if (download.road == Road::Plain) {
            return !download.session || download.outcome.Ended();
        }
        const EngineProgram& engine = engines_[download.engine];
        if (!download.sent || download.stopped || !engine.runs || !engine.open) {
            return true;
        }
        const std::string job = std::to_string(download.JobId()) + " ";
        return engine.client->WaitFor("completed " + job, 1, 0ms) ||
               engine.client->WaitFor("error " + job, 1, 0ms) ||
               engine.client->WaitFor("failed " + job, 1, 0ms);
    }

    // Waits for each download's end: the completion of its job or session, or its disk-full error (the
    // engine then holds the job). A request that stalls in pieces meanwhile (it came before the server's
    // fault) is ended, as the fault would have.
    void WaitForTheEnds() {
        const Clock::time_point until = Clock::now() + kWait;
        for (;;) {
            bool allEnded = true;
            for (const std::unique_ptr<Download>& download : downloads_) {
                ReadWhatTheRecordVouchesBeforeTakeOver(*download);
                if (Ended(*download)) {
                    continue;
                }
                allEnded = false;
                if (download->end == End::NotFound || download->end == End::Unavailable ||
                    download->end == End::Dropped) {
                    server_.dropHeld(download->Path());
                }
                ASSERT_LT(Clock::now(), until)
                    << "download " << download->index << " never ended; the server had "
                    << server_.requestCount(download->Path()) << " requests for it";
            }
            if (allEnded) {
                return;
            }
            std::this_thread::sleep_for(20ms);
        }
    }

    void EndEverything() {
        for (const std::unique_ptr<Download>& download : downloads_) {
            server_.clearFault(download->Path());
            server_.release(download->Path());
        }
        for (EngineProgram& engine : engines_) {
            EndEngine(engine);
        }
        for (const std::unique_ptr<Download>& download : downloads_) {
            download->session.reset();
            if (download->elsewhere && download->started &&
                (download->road == Road::Plain || download->sent)) {
                const bool engineGone =
                    download->road == Road::Engine && engines_[download->engine].endedByAnEnd;
                ASSERT_TRUE(download->process.EndedWell(kWait, engineGone))
                    << "the process of download " << download->index << " never ended, or not well";
            }
        }
    }

    bool ReportedDone(Download& download) {
        if (download.elsewhere) {
            return download.process.ReportedDone();
        }
        if (download.road == Road::Plain) {
            return download.outcome.FileDone();
        }
        const std::unique_ptr<EngineClient>& client = engines_[download.engine].client;
        return client && client->WaitFor("file " + std::to_string(download.JobId()) + " ", 1, 0ms);
    }

    void Watch() {
        std::unique_lock lock(watchMutex_);
        for (;;) {
            const bool last = stopWatching_;
            lock.unlock();
            for (std::size_t index = 0; index < downloads_.size(); ++index) {
                if (!looks_[index] && ReportedDone(*downloads_[index])) {
                    looks_[index] = look_();
                }
            }
            lock.lock();
            if (last) {
                return;
            }
            watchChanged_.wait_for(lock, kLookEvery, [this] { return stopWatching_; });
        }
    }

    // Looks once more at every report, then stops the watcher.
    void StopWatching() {
        if (!watcher_.joinable()) {
            return;
        }
        {
            const std::lock_guard lock(watchMutex_);
            stopWatching_ = true;
        }
        watchChanged_.notify_all();
        watcher_.join();
    }

    LoopbackHttpServer& server_;
    const std::string folder_;
    const std::int64_t size_;
    std::array<EngineProgram, kMaxDownloads> engines_;
    const std::vector<std::unique_ptr<Download>> downloads_;
    const Look look_;
    bool killed_ = false;
    std::uint64_t logLength_ = 0; // when the run began
    bool filled_ = false;
    bool fillEnded_ = false;
    int fillsChecked_ = 0;
    std::vector<std::optional<std::string>> looks_; // the watcher's until it is joined
    std::mutex watchMutex_;
    std::condition_variable watchChanged_;
    bool stopWatching_ = false;
    std::thread watcher_;
};

} // namespace part_file_model_test
