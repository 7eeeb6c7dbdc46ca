// A program that took the engine port before the engine: of another user, or of this user but not the
// installed engine program. The library gives it no job, counts the launch as failed and downloads over
// plain HTTP. The squatter would claim any job done without downloading a byte.

#include "tests/engine/engine_road/engine_road_fixture.h"

#include <csignal>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace engine_road_test;
using testing::SizeIs;

// The squatter program (engine_port_squatter_main.cpp), started as a child of the test; killed and
// reaped by the destructor.
class Squatter {
public:
    Squatter(std::uint16_t port, const std::string& user) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        std::vector<std::string> arguments{ENGINE_PORT_SQUATTER_PATH, std::to_string(port)};
        if (!user.empty()) {
            arguments.push_back(user);
        }
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        if (posix_spawn(&pid_, ENGINE_PORT_SQUATTER_PATH, &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        pollfd polled{out[0], POLLIN, 0};
        char line[16] = {};
        listening_ = pid_ > 0 && poll(&polled, 1, 10000) == 1 && read(out[0], line, sizeof line) > 0;
        close(out[0]);
    }
    ~Squatter() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Squatter(const Squatter&) = delete;
    Squatter& operator=(const Squatter&) = delete;

    bool listening() const { return listening_; }

private:
    pid_t pid_ = -1;
    bool listening_ = false;
};

// The squatter's user: empty for the test's own user.
class EnginePortSquatterTest : public EngineRoadTest, public testing::WithParamInterface<std::string> {
protected:
    void BeforeStart(std::uint16_t enginePort) override {
        if (!GetParam().empty() && (geteuid() != 0 || getpwnam(GetParam().c_str()) == nullptr)) {
            return; // the test skips itself
        }
        squatter_ = std::make_unique<Squatter>(enginePort, GetParam());
    }

    void TearDown() override {
        squatter_.reset();
        EngineRoadTest::TearDown();
    }

    std::unique_ptr<Squatter> squatter_;
};

TEST_P(EnginePortSquatterTest, GetsNoJobAndTheJobArrivesOverPlainHttp) {
    if (!squatter_) {
        GTEST_SKIP() << "needs root and the user " << GetParam();
    }
    ASSERT_TRUE(squatter_->listening());
    const std::vector<std::string> paths = {"/game/one.bin", "/game/two.bin"};
    for (std::size_t i = 0; i < paths.size(); ++i) {
        server_.addContent(paths[i], test_support::LoopbackHttpServer::generatedBytes(i, 200000 + i));
    }
    HIVEMESH_JOB job = CreateJob(paths, folder_);
    ASSERT_EQ(Hivemesh_StartJob(job, 1), HIVEMESH_OK);
    ASSERT_TRUE(target_.waitForEvent(HIVEMESH_EVENT_JOB_COMPLETE, kJobWait));

    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        EXPECT_TRUE(test_support::ReadFileBytes(folder_ + paths[i].substr(6)) ==
                    test_support::LoopbackHttpServer::generatedBytes(i, 200000 + i));
    }
    EXPECT_THAT(LogLines("[SDK]CEngineDownloader::OnCDNLocalClientConnected() - Not our engine"), SizeIs(1));
    EXPECT_THAT(LogLines("[SDK]CEngineDownloader::LocalClientConnect"), SizeIs(1));
}

INSTANTIATE_TEST_SUITE_P(Squatters, EnginePortSquatterTest, testing::Values("", "nobody"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param.empty() ? std::string("OtherProgramOfThisUser")
                                                       : std::string("ProgramOfAnotherUser");
                         });

} // namespace
