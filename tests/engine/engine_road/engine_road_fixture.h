#pragma once

#include "hivemesh/engine/binary_exec.h"
#include "hivemesh/engine/engine_road/engine_downloader.h"
#include "hivemesh/engine/get_path.h"
#include "hivemesh/engine/hivemesh.h"
#include "hivemesh/engine/job_manager.h"
#include "hivemesh/transport/net/nw_cdn_engine_control.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "port/network_state.h"
#include "tests/port/child_gate.h"
#include "tests/support/byte_runs.h"
#include "tests/support/engine_control_file.h"
#include "tests/support/file_bytes.h"
#include "tests/support/installed_engine.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/recording_target.h"
#include "tests/support/temp_home.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace engine_road_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Long enough for an engine start, an update check and a download on a busy machine.
inline constexpr std::chrono::milliseconds kJobWait{60000};

inline constexpr std::uint64_t kMiB = 1024 * 1024;
// The grain at which aria2 keeps the bytes of a piece in flight.
inline constexpr std::uint64_t kBlock = kEngineControlBlockLength;
// The large file of the tests that end or move a download in its middle.
inline const std::string kBig = "/files/big.pak";
inline constexpr std::uint64_t kBigSize = 4 * kMiB;

class ConnectedNetwork : public port::NetworkStateSource {
public:
    bool isConnected() override { return true; }
};

// The library log's lines that begin with `prefix`, without their time stamps.
inline std::vector<std::string> LogLines(const std::string& prefix) {
    std::ifstream in(ut_GetLogPath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        const std::size_t stamp = line.find("] ");
        line = stamp == std::string::npos ? line : line.substr(stamp + 2);
        if (line.rfind(prefix, 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The ids of this process's children that run the engine program.
inline std::vector<pid_t> EngineChildren() {
    std::vector<pid_t> children;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = test_support::ReadFileBytes(entry.path() / "stat");
        const std::size_t open = stat.find('(');
        const std::size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        int parent = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == getpid() &&
            stat.substr(open + 1, close - open - 1).rfind("RAZUrezuzorV32", 0) == 0 && state != 'Z') {
            children.push_back(std::stoi(name));
        }
    }
    return children;
}

// Whether the request came from the download engine's own client rather than the library's.
inline bool FromEngine(const test_support::HttpRequestHead& head) {
    return head.header("User-Agent").value_or("").find("aria2") != std::string::npos;
}

// Polls `condition` until it holds; false when it did not within kJobWait.
template <class Condition> bool WaitUntil(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + kJobWait;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Ends the running engines with `signal`, and waits until they are gone.
inline void EndEngines(int signal) {
    const std::vector<pid_t> engines = EngineChildren();
    ASSERT_FALSE(engines.empty());
    for (const pid_t engine : engines) {
        kill(engine, signal);
    }
    ASSERT_TRUE(WaitUntil([&engines] {
        const std::vector<pid_t> left = EngineChildren();
        return std::none_of(engines.begin(), engines.end(), [&left](pid_t engine) {
            return std::find(left.begin(), left.end(), engine) != left.end();
        });
    }));
}

// Ends the running engines at once, and waits until they are gone.
inline void KillEngines() {
    EndEngines(SIGKILL);
}

// The last `count` lines of the library log that begin with `prefix`, one a line.
inline std::string LastLogLines(const std::string& prefix, std::size_t count) {
    const std::vector<std::string> lines = LogLines(prefix);
    std::string text = "the library log ends:";
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
        text += "\n  " + lines[i];
    }
    return text;
}

// The bytes of version `version` (1, 2, ...) of a served file: every byte differs from the same byte of any
// other version, so that a byte of one version kept in the file of another shows.
inline std::string VersionBytes(std::uint8_t version, std::size_t size) {
    std::string bytes = test_support::LoopbackHttpServer::generatedBytes(0, size);
    for (char& byte : bytes) {
        byte = static_cast<char>(byte ^ version);
    }
    return bytes;
}

// The size of the engine's part file of `name` in `folder`, 0 while there is none.
inline std::uint64_t PartFileSize(const std::string& folder, const std::string& name) {
    std::error_code error;
    const std::uintmax_t size =
        fs::file_size(test_support::EnginePartFolder(folder) + nwEnginePartName(name), error);
    return error ? 0 : size;
}

using test_support::ExpectThePartFileVouchesOnlyFor;

// The road a job takes: the engine, or plain HTTP when no engine can be installed.
enum class Road { Engine, PlainHttp };

// A started library on the engine road: the real engine program (localengine/) installed in the engine
// folder of the test's home at the version the update manifest names, so that the launch finds nothing to
// update and starts it; the engine listens on a free port that the library's settings name as well; a
// loopback server serves the manifest and the files. A derived fixture sets engineScript_ (the engine's
// test mode) in its constructor: the engine's test build is installed then.
class EngineRoadTest : public testing::Test {
protected:
    void SetUp() override {
        port::setNetworkStateSourceForTesting(&network_);
        // The built-in roads, whatever an earlier test of the program chose.
        CJobManager::SetDownloaderFactories(
            [](IJobDownloadEventListener* listener, const tzSmartPtr& mutex) {
                return std::make_unique<CEngineDownloader>(listener, mutex);
            },
            nullptr);
        const std::uint16_t enginePort = test_support::InstallEngineRoad(
            hosts_, server_, engineScript_.empty() ? LOCAL_ENGINE_PATH : LOCAL_TEST_MODE_ENGINE_PATH,
            LOCAL_ENGINE_VERSION, engineScript_);
        BeforeStart(enginePort);
        CBinaryExecBase::SetReadyWaitLimitForTesting(30s);
        ASSERT_EQ(Hivemesh_InitializeEX(target_.handle(), eventCallback_, eventCallbackData_), HIVEMESH_OK);
        folder_ = (test_support::currentHome().root() / "Download" / "game").string() + "/";
    }

    void TearDown() override {
        EXPECT_EQ(Hivemesh_Finalize(), HIVEMESH_OK);
        EXPECT_TRUE(test_support::waitUntilNoChildren(30s)) << "an engine program was left behind";
        port::setNetworkStateSourceForTesting(nullptr);
    }

    // What a derived fixture does once the engine road is ready, before the library starts.
    virtual void BeforeStart(std::uint16_t /*enginePort*/) {}

    // A job of the files at the server paths, each stored under its last path part in `folder`.
    HIVEMESH_JOB CreateJob(const std::vector<std::string>& paths, const std::string& folder) {
        HIVEMESH_JOB job = nullptr;
        EXPECT_EQ(Hivemesh_CreateJob(&job, "fal", "Falmire"), HIVEMESH_OK);
        for (const std::string& path : paths) {
            EXPECT_EQ(Hivemesh_AddJobFile(job, server_.url(path).c_str(), folder.c_str(), nullptr, -1, 1),
                      HIVEMESH_OK);
        }
        return job;
    }

    // A started job of the one file at the server path, stored under its last path part in folder_, with
    // the file's size given to it (-1: not given).
    HIVEMESH_JOB StartOneFileJob(const std::string& path, std::int64_t size) {
        HIVEMESH_JOB job = nullptr;
        EXPECT_EQ(Hivemesh_CreateJob(&job, "fal", "Falmire"), HIVEMESH_OK);
        EXPECT_EQ(Hivemesh_AddJobFile(job, server_.url(path).c_str(), folder_.c_str(), nullptr, size, 1),
                  HIVEMESH_OK);
        EXPECT_EQ(Hivemesh_StartJob(job, 1), HIVEMESH_OK);
        return job;
    }

    // The job events (513 to 517 and 524) that reached the target from post `from` on, in order, without
    // the progress events, whose number depends on timing.
    std::vector<std::uint32_t> JobEvents(std::size_t from = 0) const {
        const std::vector<std::uint32_t> codes = target_.eventCodes();
        std::vector<std::uint32_t> events;
        for (std::size_t index = from; index < codes.size(); ++index) {
            const std::uint32_t code = codes[index];
            if ((code >= HIVEMESH_EVENT_JOB_START && code <= HIVEMESH_EVENT_JOB_ERROR &&
                 code != HIVEMESH_EVENT_JOB_PROGRESS) ||
                code == HIVEMESH_EVENT_RESUME_QUERY) {
                events.push_back(code);
            }
        }
        return events;
    }

    // The error codes queued for the job, oldest first.
    static std::vector<std::uint32_t> JobErrors(HIVEMESH_JOB job) {
        std::vector<std::uint32_t> codes;
        for (;;) {
            char text[1024] = {};
            HIVEMESH_JOB_ERROR error{};
            error.pszText = text;
            std::uint32_t length = 0;
            Hivemesh_GetJobErrorLength(job, &length);
            if (length > sizeof text) {
                error.pszText = nullptr;
            }
            Hivemesh_GetJobError(job, &error);
            if (error.code == HIVEMESH_JOBERR_NONE) {
                return codes;
            }
            codes.push_back(error.code);
        }
    }

    // The engine's requests for the server path.
    std::size_t EngineRequestsFor(const std::string& path) const {
        const auto heads = server_.requests(path);
        return static_cast<std::size_t>(std::count_if(heads.begin(), heads.end(), FromEngine));
    }

    // Waits until the library's `launch`-th engine (counted from 1) has the job of the server path: the
    // library took it for its own, and the server counted requests for the path beyond the `requestsBefore`
    // that came before it. Those requests alone do not tell that this engine was taken: a request of an
    // engine ended just before may be counted only now, while the library still checks the new engine
    // (which, ended then, would count as another program on the engine port).
    void WaitForEngineWithTheJob(const std::string& path, std::size_t launch, std::size_t requestsBefore) {
        ASSERT_TRUE(WaitUntil([this, &path, launch, requestsBefore] {
            return LogLines("[SDK]CEngineDownloader::OnCDNLocalClientConnected() - Our engine").size() >=
                       launch &&
                   EngineRequestsFor(path) > requestsBefore && !EngineChildren().empty();
        })) << LastLogLines("[SDK]CEngine", 10)
            << "\n"
            << LastLogLines("[SDK]IsOwnEngineListener", 4);
    }

    // Kills the library's engines `launches` times in a row, each once it has the job of the server path.
    // The requests before each engine are counted before the kill of the one before it: the next engine,
    // started as soon as that one is gone, may ask before a count taken after the kill. That count for the
    // engine after the last one killed goes to `requestsBeforeTheNext` when given.
    void KillEnginesInTurn(const std::string& path, std::size_t launches,
                           std::size_t* requestsBeforeTheNext = nullptr) {
        std::size_t requests = 0;
        for (std::size_t launch = 1; launch <= launches; ++launch) {
            SCOPED_TRACE(launch);
            ASSERT_NO_FATAL_FAILURE(WaitForEngineWithTheJob(path, launch, requests));
            requests = EngineRequestsFor(path);
            ASSERT_NO_FATAL_FAILURE(KillEngines());
        }
        if (requestsBeforeTheNext != nullptr) {
            *requestsBeforeTheNext = requests;
        }
    }

    // Ends the library, and its engine with it.
    void EndTheLibrary() {
        ASSERT_EQ(Hivemesh_Finalize(), HIVEMESH_OK);
        ASSERT_TRUE(test_support::waitUntilNoChildren(30s));
    }

    // Starts the library ended before on `road`: for plain HTTP, with the engine program gone from the engine
    // folder and no update manifest served, so that none can be installed.
    void StartTheLibraryOn(Road road) {
        const std::vector<std::uint32_t> codes = target_.eventCodes();
        const auto failures =
            static_cast<std::size_t>(std::count(codes.begin(), codes.end(), HIVEMESH_EVENT_ENGINE_FAILED));
        if (road == Road::PlainHttp) {
            MakeTheEngineRoadUnavailable();
        }
        ASSERT_EQ(Hivemesh_InitializeEX(target_.handle(), eventCallback_, eventCallbackData_), HIVEMESH_OK);
        if (road == Road::PlainHttp) {
            ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_ENGINE_FAILED, kJobWait, failures + 1));
        }
    }

    // Leaves the library started next without an engine: the engine program gone from the engine folder
    // and no update manifest served, so that none can be installed and every job goes over plain HTTP.
    void MakeTheEngineRoadUnavailable() {
        std::string engine;
        g_GetPath.GetEngineExePath(engine);
        fs::remove(engine);
        server_.setFault(test_support::kEngineManifestPath,
                         test_support::HttpFault{.status = 404, .body = "none"});
    }

    // Once the part folder's last user let go of it, the download folder holds exactly the files `names`:
    // no part folder, part file, record or temporary is left.
    void ExpectTheFolderHoldsOnly(const std::vector<std::string>& names) const {
        const std::string parts = test_support::EnginePartFolder(folder_);
        if (!WaitUntil([&parts] { return !fs::exists(parts); })) {
            std::string left;
            std::error_code error;
            for (const fs::directory_entry& entry : fs::directory_iterator(parts, error)) {
                left += " " + entry.path().filename().string();
            }
            ADD_FAILURE() << "the part folder stays, holding:" << (left.empty() ? " nothing" : left);
        }
        std::vector<std::string> held;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
            held.push_back(entry.path().filename().string());
        }
        std::sort(held.begin(), held.end());
        std::vector<std::string> expected = names;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(held, expected);
    }

    // The runs of the served file of `size` bytes that the library's own (plain-HTTP) downloads asked the
    // path for, in order. The size check's requests, without a Range, ask for none of its bytes.
    std::vector<nwByteRun> PlainRuns(const std::string& path, std::uint64_t size) const {
        std::vector<nwByteRun> runs;
        for (const auto& head : server_.requests(path)) {
            const std::optional<std::string> range = head.header("Range");
            if (!FromEngine(head) && range) {
                const std::optional<nwByteRun> run = test_support::RunOfRange(*range, size);
                EXPECT_TRUE(run) << *range;
                runs.push_back(run.value_or(nwByteRun{}));
            }
        }
        return runs;
    }

    // After the road changed, the plain road fetched again none of the bytes that the part file's record
    // vouched for at the change (`vouched`), and every other byte of the file of `size` bytes: the union of
    // its requests' runs is exactly the rest of the file.
    void ExpectThePlainRoadAskedOnlyForTheRest(const std::string& path, const std::vector<nwByteRun>& vouched,
                                               std::uint64_t size) const {
        EXPECT_EQ(test_support::UnionOf(PlainRuns(path, size)), test_support::RestOf(vouched, size))
            << "the plain road's requests do not ask for exactly what the part file's record lacked";
    }

    // The first Range the library's own (plain-HTTP) client asked for the path.
    std::optional<std::string> FirstPlainRange(const std::string& path) const {
        for (const auto& head : server_.requests(path)) {
            if (!FromEngine(head) && head.header("Range")) {
                return head.header("Range");
            }
        }
        return std::nullopt;
    }

    // The Range of each of the library's own (plain-HTTP) requests for the path, in order; "none" for a
    // request without one (the size check's).
    std::vector<std::string> PlainRanges(const std::string& path) const {
        std::vector<std::string> ranges;
        for (const auto& head : server_.requests(path)) {
            if (!FromEngine(head)) {
                ranges.push_back(head.header("Range").value_or("none"));
            }
        }
        return ranges;
    }

    std::string engineScript_;
    // Called with every event as the library raises it (Hivemesh_InitializeEX), when a derived fixture sets
    // it in its constructor.
    HIVEMESH_EVENT_CALLBACK eventCallback_ = nullptr;
    void* eventCallbackData_ = nullptr;
    test_support::HermeticLibrary hosts_;
    ConnectedNetwork network_;
    test_support::LoopbackHttpServer server_;
    test_support::RecordingTarget target_;
    std::string folder_;
};

} // namespace engine_road_test
