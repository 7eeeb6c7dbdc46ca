// Two library processes of one user download one file into one folder: this test's library, on the engine
// road or on plain HTTP, and a second one in a probe program (one_job_probe_main.cpp) with a HOME of its own
// and no engine, so on plain HTTP. Whichever process writes the file first, the other one's download waits
// until it has let go of the file, and then finds it whole. Each row ends with the file byte for byte the
// served one, nothing beside it, and no report of either process that counted the file complete at a moment
// when it was not the served file.

#include "tests/engine/engine_road/one_writer_fixture.h"
#include "tests/support/spawned_program.h"

#include <fstream>
#include <gmock/gmock.h>
#include <sys/wait.h>

namespace engine_road_test {
namespace two_processes_test {

using one_writer::kEngineStallsInPieces;
using one_writer::kFirstPath;
using one_writer::kName;
using one_writer::kSecondPath;
using one_writer::OneWriterTest;
using test_support::HttpFault;
using test_support::LoopbackHttpServer;
using test_support::SpawnedProgram;
using testing::ElementsAre;

// What stops the plain road's answers in the middle of the file, so that its writer holds it.
const HttpFault kPlainStalls{.stallAfterBytes = kMiB + 4321};

struct ProcessesCase {
    Road road;       // this process's library
    bool probeFirst; // the probe writes the file first; else this process does
};

std::string CaseName(const testing::TestParamInfo<ProcessesCase>& info) {
    return std::string(info.param.road == Road::Engine ? "Engine" : "PlainHttp") +
           (info.param.probeFirst ? "WaitsForTheOtherProcess" : "WritesWhileTheOtherProcessWaits");
}

void PrintTo(const ProcessesCase& row, std::ostream* out) {
    *out << CaseName(testing::TestParamInfo<ProcessesCase>(row, 0));
}

class TwoProcessesTest : public OneWriterTest, public testing::WithParamInterface<ProcessesCase> {
protected:
    TwoProcessesTest() { road_ = GetParam().road; }

    void TearDown() override {
        // A probe that a failed step left waiting is ended before the library's end looks for children.
        server_.release(kSecondPath);
        probe_.reset();
        OneWriterTest::TearDown();
    }

    // Starts the probe's job of the file from the server's second path; waits until it has started it.
    void StartTheProbe() {
        const fs::path home = probeRoot_ / "home";
        fs::create_directories(home);
        fs::create_directories(probeRoot_ / "runtime");
        fs::permissions(probeRoot_ / "runtime", fs::perms::owner_all);
        const fs::path served = probeRoot_ / "served.bin";
        std::ofstream(served, std::ios::binary) << LoopbackHttpServer::generatedBytes(0, kBigSize);

        SpawnedProgram::Options options;
        options.arguments = {folder_, kName, std::to_string(kBigSize), server_.url(kSecondPath),
                             served.string()};
        options.environment =
            test_support::CurrentEnvironment({"HOME=", "XDG_", "HIVEMESH_", "FALMIRE_TEST_"});
        options.environment.insert(
            options.environment.end(),
            {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / ".local/share").string(),
             "XDG_CONFIG_HOME=" + (home / ".config").string(), "XDG_CACHE_HOME=" + (home / ".cache").string(),
             "XDG_RUNTIME_DIR=" + (probeRoot_ / "runtime").string(),
             // No engine can be installed in the probe's HOME, and none listens on its engine port.
             "FALMIRE_TEST_UPDATE_MANIFEST_URL=" + server_.url("/probe/no-manifest.xml"),
             "HIVEMESH_ENGINE_PORT=" + std::to_string(hosts_.Closed().port()),
             "FALMIRE_TEST_AGENT_PORT=" + std::to_string(hosts_.Closed().port())});
        options.outputFile = (probeRoot_ / "probe.out").string();
        probe_.emplace(ONE_JOB_PROBE_PATH, options);
        ASSERT_EQ(probe_->ReadPipeByte(kJobWait), 's') << ProbeOutput();
    }

    // The probe's verdict on its job (see one_job_probe_main.cpp); it has ended cleanly after it.
    void ExpectTheProbesJobComplete() {
        EXPECT_EQ(probe_->ReadPipeByte(kJobWait), 'c') << ProbeOutput();
        const std::optional<int> status = probe_->WaitForEnd(kJobWait);
        ASSERT_TRUE(status) << "the probe did not end";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    }

    std::string ProbeLog() const {
        return (probeRoot_ / "home/.local/share/Tesvar/razUrezuzorV32/config/service.log").string();
    }

    std::string ProbeOutput() const {
        return test_support::ReadFileBytes(probeRoot_ / "probe.out") + "\nthe probe's log:\n" +
               test_support::ReadFileBytes(ProbeLog());
    }

    const fs::path probeRoot_ = test_support::currentHome().root() / "probe";
    std::optional<SpawnedProgram> probe_;
};

const std::string kWholeFileRange = "bytes=" + std::to_string(kBigSize) + "-";

TEST_P(TwoProcessesTest, OneProcessWritesTheFileWhileTheOtherWaits) {
    const bool onTheEngine = GetParam().road == Road::Engine;
    HIVEMESH_JOB job = nullptr;
    if (GetParam().probeFirst) {
        server_.setFault(kSecondPath, kPlainStalls);
        ASSERT_NO_FATAL_FAILURE(StartTheProbe());
        ASSERT_TRUE(server_.waitForRequests(kSecondPath, 1, kJobWait)) << ProbeOutput();

        job = StartJobOf(server_.url(kFirstPath), kBigSize);
        if (onTheEngine) {
            // The engine leaves the file for a later turn, without a request.
            ASSERT_NO_FATAL_FAILURE(WaitForJobStart(job));
        } else {
            ASSERT_NO_FATAL_FAILURE(WaitForThePlainRoadToWait());
        }
        EXPECT_EQ(server_.requestCount(kFirstPath), 0u);
        server_.clearFault(kSecondPath);
        server_.release(kSecondPath);
    } else {
        server_.setFault(kFirstPath, onTheEngine ? kEngineStallsInPieces : kPlainStalls);
        job = StartJobOf(server_.url(kFirstPath), kBigSize);
        if (onTheEngine) {
            ASSERT_NO_FATAL_FAILURE(WaitForPiecesInFlight(kFirstPath));
        } else {
            ASSERT_TRUE(server_.waitForRequests(kFirstPath, 1, kJobWait)) << LastLogLines("[SDK]", 12);
        }

        ASSERT_NO_FATAL_FAILURE(StartTheProbe());
        ASSERT_NO_FATAL_FAILURE(WaitForThePlainRoadToWait(ProbeLog())) << ProbeOutput();
        EXPECT_EQ(server_.requestCount(kSecondPath), 0u);
        server_.clearFault(kFirstPath);
        server_.release(kFirstPath);
    }

    ASSERT_NO_FATAL_FAILURE(WaitForReport(job, HIVEMESH_EVENT_JOB_COMPLETE));
    ASSERT_NO_FATAL_FAILURE(ExpectTheProbesJobComplete());
    ExpectTheServedFileAloneAndNoWrongReport();
    if (GetParam().probeFirst) {
        // This process's download found the file whole once the probe had let go of it.
        if (onTheEngine) {
            EXPECT_EQ(server_.requestCount(kFirstPath), 0u);
        } else {
            EXPECT_THAT(PlainRanges(kFirstPath), ElementsAre(kWholeFileRange));
        }
        EXPECT_THAT(PlainRanges(kSecondPath), ElementsAre("bytes=0-"));
    } else {
        EXPECT_THAT(PlainRanges(kSecondPath), ElementsAre(kWholeFileRange));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, TwoProcessesTest,
                         testing::Values(ProcessesCase{Road::Engine, false},
                                         ProcessesCase{Road::Engine, true},
                                         ProcessesCase{Road::PlainHttp, false},
                                         ProcessesCase{Road::PlainHttp, true}),
                         CaseName);

} // namespace two_processes_test
} // namespace engine_road_test
