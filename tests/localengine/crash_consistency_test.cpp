// The engine killed at random moments, a few hundred times over in four sequences of their own (each a test,
// so that they run side by side): before aria2 has the file, while it waits in aria2's queue, while its
// pieces arrive (a long run of the file on each connection, so anywhere in it), while it takes its name,
// after. After every kill the file's own name holds only served bytes, in order, and its part file vouches
// only for served bytes, wherever they lie; the bytes kept (in the file, or vouched for in its part file)
// never shrink; and every other round the plain road's settle takes what the engine left, as a job that moves
// to plain HTTP would: it folds the part file in when its record vouches for bytes from the start only, and
// else keeps it, aria2's count joined to its record, for the road to fill. Every twentieth kill comes right
// after the engine reported the file complete, which then must be whole, however slow the machine. Once the
// file is whole it starts over, with its size given to the job or not.

#include "hivemesh/transport/net/nw_cdn_part_file.h"
#include "tests/support/engine_client.h"
#include "tests/support/engine_control_file.h"
#include "tests/support/file_bytes.h"
#include "tests/support/local_engine_process.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/temp_home.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;
using test_support::LoopbackHttpServer;

constexpr std::uint64_t kSize = 4 * 1024 * 1024;
constexpr int kRounds = 50; // in each sequence
// How late after its job the engine may be killed at random: on a fast machine a little past the time a
// whole download takes.
constexpr int kLatestKillMs = 100;
constexpr int kKillAfterCompletionEvery = 20;

// The sequence's number: the seed of its moments.
class EngineCrashConsistencyTest : public testing::TestWithParam<int> {};

TEST_P(EngineCrashConsistencyTest, KilledAtRandomMomentsTheFileHoldsOnlyServedBytesInOrderAndKeepsThem) {
    LoopbackHttpServer server;
    server.addGenerated("/c/big.bin", kSize);
    const std::string served = LoopbackHttpServer::generatedBytes(0, kSize);
    const std::string folder = (test_support::currentHome().root() / "Download/falmire").string() + "/";
    const std::string path = folder + "big.bin";
    // A fixed seed: the same moments each run, as far as the machine's pace allows.
    std::mt19937 random(20261215 + GetParam());
    std::uniform_int_distribution<int> killAfterMs(0, kLatestKillMs);
    std::uint64_t kept = 0;
    int wholeFiles = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const bool sizeGiven = wholeFiles % 2 == 0;
        const bool afterCompletion = round % kKillAfterCompletionEvery == kKillAfterCompletionEvery - 1;
        {
            test_support::LocalEngineProcess engine(LOCAL_ENGINE_PATH, {});
            ASSERT_TRUE(engine.WaitUntilReady());
            test_support::EngineClient client;
            ASSERT_TRUE(client.Connect(engine.port()));
            client.SendJob(1, {{folder, "big.bin", server.url("/c/big.bin"),
                                sizeGiven ? static_cast<std::int64_t>(kSize) : -1}});
            if (afterCompletion) {
                ASSERT_TRUE(client.WaitFor("file ")) << "the file was never reported complete";
            } else {
                // The moment of the kill is the point of the test: a random one, not a wait for something.
                std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs(random)));
            }
            engine.Kill();
        }
        if (round % 2 == 1) {
            nwSettleEnginePart(path, sizeGiven ? static_cast<std::int64_t>(kSize) : -1);
        }
        const std::string own = test_support::ReadFileBytes(path);
        ASSERT_LE(own.size(), kSize);
        if (afterCompletion) {
            ASSERT_EQ(own.size(), kSize) << "reported complete, but not whole at its name";
        }
        ASSERT_TRUE(own == served.substr(0, own.size()))
            << own.size() << " bytes that are not the served ones";
        test_support::ExpectThePartFileVouchesOnlyFor(folder, "big.bin", served);
        if (HasFailure()) {
            return;
        }
        const std::optional<nwEnginePart> part = test_support::EnginePartOf(folder, "big.bin");
        const std::uint64_t held =
            part ? std::max(part->vouched, part->resume ? part->resume->HeldBytes() : 0) : 0;
        const std::uint64_t now = std::max<std::uint64_t>(own.size(), held);
        ASSERT_GE(now, kept) << "the bytes kept went back";
        kept = now;
        if (own.size() == kSize) {
            ++wholeFiles;
            fs::remove(path);
            kept = 0;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, EngineCrashConsistencyTest, testing::Range(0, 4));

} // namespace
