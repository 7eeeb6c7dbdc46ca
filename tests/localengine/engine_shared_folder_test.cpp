// The engine program in a download folder that other users can write, while another user (a forked child that
// became "nobody") renames names there: the engine takes a file's own bytes over from the file it judged, and
// walks to a file's folder as it found it when the job arrived. This user's files elsewhere stay byte for
// byte as they were.

#include "tests/support/engine_client.h"
#include "tests/support/file_bytes.h"
#include "tests/support/local_engine_process.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/other_user.h"
#include "tests/support/temp_home.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using test_support::EngineClient;
using test_support::EngineJobFile;
using test_support::LocalEngineProcess;
using test_support::LoopbackHttpServer;
using testing::HasSubstr;
using testing::Optional;

class EngineSharedFolderTest : public testing::Test {
protected:
    void SetUp() override {
        if (!test_support::CanActAsOtherUser()) {
            GTEST_SKIP() << "needs root to act as another user";
        }
        ASSERT_FALSE(shared_.path().empty());
        engine_ = std::make_unique<LocalEngineProcess>(LOCAL_ENGINE_PATH, LocalEngineProcess::Options{});
        ASSERT_TRUE(engine_->WaitUntilReady());
        ASSERT_TRUE(client_.Connect(engine_->port()));
    }

    // This user's file in the home, whose bytes must never change.
    std::string OwnFile(const std::string& bytes) const {
        const std::string path = test_support::currentHome().root().string() + "/precious.bin";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    test_support::SharedFolder shared_{0777};
    LoopbackHttpServer server_;
    std::unique_ptr<LocalEngineProcess> engine_;
    EngineClient client_;
};

// The engine takes over the bytes that a file's own name holds (a prefix of the file) into its part file, and
// aria2 goes on writing there. Meanwhile the other user exchanges that name with a second name of a file of
// this user's home (made by root, as any user may where fs.protected_hardlinks is 0) as fast as it can: the
// name the engine judged and the name it moves may each be either file. Hundreds of rounds, each a job of its
// own: the home file never changes.
TEST_F(EngineSharedFolderTest, TakingAFilesBytesOverNeverWritesThroughANameSwappedInMeanwhile) {
    constexpr std::size_t kSize = 64 * 1024;
    constexpr std::size_t kPrefix = 1000;
    constexpr int kRounds = 300;
    const std::string served = LoopbackHttpServer::generatedBytes(0, kSize);
    server_.addContent("/f/game.bin", served);
    const std::string precious(4096, 'p');
    const std::string ownFile = OwnFile(precious);
    std::size_t completed = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const std::string folder = shared_.path() + "round" + std::to_string(round) + "/";
        ASSERT_TRUE(fs::create_directory(folder));
        fs::permissions(folder, fs::perms::all);
        const std::string name = folder + "game.bin";
        const std::string decoy = folder + "decoy";
        std::ofstream(name, std::ios::binary) << served.substr(0, kPrefix);
        ASSERT_EQ(link(ownFile.c_str(), decoy.c_str()), 0);
        const auto jobId = static_cast<std::uint32_t>(round + 1);
        {
            // While the file's own name is in the part folder, there is nothing to exchange.
            const test_support::OtherUserLoop exchanges([&name, &decoy] {
                if (renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE) != 0 &&
                    errno != ENOENT) {
                    _exit(4);
                }
            });
            ASSERT_TRUE(exchanges.started());
            client_.SendJob(jobId, {{folder, "game.bin", server_.url("/f/game.bin"),
                                     round % 2 == 0 ? static_cast<std::int64_t>(kSize) : -1}});
            const std::optional<std::string> end =
                client_.WaitFor("completed " + std::to_string(jobId) + " ");
            ASSERT_TRUE(end);
            ASSERT_TRUE(exchanges.running());
            completed += end->find("done=1") != std::string::npos;
        }
        ASSERT_TRUE(test_support::ReadFileBytes(ownFile) == precious) << "the home file was written";
        fs::remove_all(folder);
    }
    // Rounds of both kinds came: the engine took the file's own bytes over and completed it, or met the
    // second name (or lost the name it judged) and refused it.
    EXPECT_GT(completed, 0u);
    EXPECT_LT(completed, static_cast<std::size_t>(kRounds));
    EXPECT_EQ(fs::hard_link_count(ownFile), 1u);
}

// The engine pins a job's folders when the job arrives. A file whose turn comes later (here, behind a full
// queue of files whose server holds them) finds another folder of this user's that the other user renamed
// into its folder's place meanwhile: it is refused, and the folder's file stays as it was.
TEST_F(EngineSharedFolderTest, AFolderSwappedAfterTheJobArrivedIsRefused) {
    constexpr std::size_t kQueueFull = 64; // files the engine hands aria2 at once
    const std::string held(1000, 'h');
    server_.addContent("/f/held.bin", held);
    server_.addContent("/f/late.bin", std::string(2000, 'l'));
    server_.setFault("/f/held.bin", test_support::HttpFault{.holdBeforeHead = true});
    const std::string first = test_support::currentHome().root().string() + "/Download/first/";
    fs::create_directories(first);
    const std::string sub = shared_.path() + "sub";
    const std::string mine = shared_.path() + "mine";
    fs::create_directory(sub);
    fs::create_directory(mine);
    std::ofstream(mine + "/late.bin", std::ios::binary) << "the user's own";
    std::vector<EngineJobFile> files;
    for (std::size_t index = 0; index < kQueueFull; ++index) {
        files.push_back({first, "held" + std::to_string(index) + ".bin", server_.url("/f/held.bin"), 1000});
    }
    files.push_back({sub + "/", "late.bin", server_.url("/f/late.bin"), 2000});

    client_.SendJob(1, files);
    ASSERT_TRUE(client_.WaitFor("started 1 "));
    test_support::AsOtherUser([&] {
        if (std::rename(sub.c_str(), (sub + ".aside").c_str()) != 0 ||
            std::rename(mine.c_str(), sub.c_str()) != 0) {
            _exit(4);
        }
    });
    server_.release("/f/held.bin");

    EXPECT_THAT(client_.WaitFor("completed 1 "), Optional(HasSubstr("done=64 failed=1")));
    EXPECT_TRUE(test_support::ReadFileBytes(sub + "/late.bin") == "the user's own")
        << "this user's file changed";
    EXPECT_FALSE(fs::exists(sub + ".aside/late.bin"));
    EXPECT_EQ(server_.requestCount("/f/late.bin"), 0u);
}

} // namespace
