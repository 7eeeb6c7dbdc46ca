#include "port/resolver.h"
#include "port/socket.h"
#include "tests/engine/plain_http/agent_fake.h"
#include "tests/engine/plain_http/platform_library_fixture.h"
#include "tests/support/gate.h"

#include <future>

namespace plainhttp_test {
namespace {

using reporter_test::ExpectedRecord;
using reporter_test::FakeAgent;
using reporter_test::ReceivedFrame;
using reporter_test::ReportFrame;
using test_support::HttpFault;
using test_support::LoopbackHttpServer;

// The started library of the plain-HTTP tests, with a fake reporting agent on loopback.
class PlainHttpReportTest : public PlainHttpLibraryTest {
protected:
    void SetUp() override {
        PlainHttpLibraryTest::SetUp();
        LibrarySettings settings = GetLibrarySettings();
        settings.agentHost = agentHost_;
        settings.agentPort = agent_.port();
        SetLibrarySettingsForTesting(settings);
    }

    std::string agentHost_ = "127.0.0.1";
    FakeAgent agent_;
};

// Of three files, one is downloaded whole, one was complete on disk already and one resumes from half
// of it: the report has two records, each with the bytes written in this job only.
TEST_F(PlainHttpReportTest, JobOfThreeFilesOfWhichTwoReceivedBytesSendsOneReportWithTwoRecords) {
    const std::string a = LoopbackHttpServer::generatedBytes(0, 300);
    const std::string b = LoopbackHttpServer::generatedBytes(3, 1000);
    const std::string c = LoopbackHttpServer::generatedBytes(5, 1000);
    server_.addContent("/files/a.bin", a);
    server_.addContent("/files/b.bin", b);
    server_.addContent("/files/c.bin", c);
    std::filesystem::create_directories(folder_);
    WriteWhole(folder_ + "b.bin", b);
    WriteWhole(folder_ + "c.bin", c.substr(0, 500));
    AddFile("a.bin", {"/files/a.bin"}, 300);
    AddFile("b.bin", {"/files/b.bin"}, 1000);
    AddFile("c.bin", {"/files/c.bin", "/mirror/c.bin"}, 1000);

    ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
    ASSERT_TRUE(WaitFor(HIVEMESH_EVENT_JOB_COMPLETE));
    ASSERT_TRUE(agent_.ended.waitForCount(1)); // answered, and closed by the reporter

    const std::vector<ReceivedFrame> frames = agent_.frames.values();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(
        frames[0].bytes,
        ReportFrame({{"Falmire", server_.url("/files/a.bin"), 300},
                     {"Falmire", server_.url("/files/c.bin") + "|" + server_.url("/mirror/c.bin"), 500}}));
}

// The stopped job wrote nothing, so it is not reported: the agent's first connection carries the report
// of the job that completes after it.
TEST_F(PlainHttpReportTest, StopBeforeAnyByteSendsNothing) {
    server_.addContent("/files/stalled.bin", LoopbackHttpServer::generatedBytes(0, 1000));
    server_.setFault("/files/stalled.bin", HttpFault{.stallAfterBytes = 0});
    AddFile("stalled.bin", {"/files/stalled.bin"}, 1000);
    ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
    ASSERT_TRUE(server_.waitForRequests("/files/stalled.bin", 1));
    ASSERT_EQ(Hivemesh_StopJob(job_), HIVEMESH_OK);

    HIVEMESH_JOB second = nullptr;
    ASSERT_EQ(Hivemesh_CreateJob(&second, "fal", "Second"), HIVEMESH_OK);
    server_.addContent("/files/small.bin", "small");
    const std::string url = server_.url("/files/small.bin");
    ASSERT_EQ(Hivemesh_AddJobFile(second, url.c_str(), folder_.c_str(), "small.bin", 5, 1), HIVEMESH_OK);
    ASSERT_EQ(Hivemesh_StartJob(second, 1), HIVEMESH_OK);
    ASSERT_TRUE(agent_.frames.waitForCount(1));
    const ReceivedFrame frame = agent_.frames.values()[0];
    EXPECT_EQ(frame.connection, 0u);
    EXPECT_EQ(frame.bytes, ReportFrame({{"Second", url, 5}}));
}

// Resolves the agent's host only when the test opens the gate, counting who asked.
class GatedResolver : public port::Resolver {
public:
    GatedResolver() { port::setResolverForTesting(this); }
    ~GatedResolver() override {
        gate.Open();
        port::setResolverForTesting(nullptr);
    }

    std::vector<std::uint32_t> resolveIPv4(const std::string&) override {
        gate.Pass();
        return {port::loopbackAddress()};
    }

    test_support::Gate gate;
};

class PlainHttpReportRaceTest : public PlainHttpReportTest {
protected:
    PlainHttpReportRaceTest() { agentHost_ = "agent.test"; }
};

// The completion is reporting its job (held while the agent's host is resolved) when a stop of the same
// job comes: whoever took the job's slot reports it, so the stop finds nothing to report; it returns once
// the completion has let go of the job (answering as for a running or for a completed job, depending on
// which came first), and the job is reported once.
TEST_F(PlainHttpReportRaceTest, StopThatRacesTheCompletionReportsTheJobOnce) {
    GatedResolver resolver;
    server_.addContent("/files/racing.bin", "small");
    AddFile("racing.bin", {"/files/racing.bin"}, 5);
    ASSERT_EQ(Hivemesh_StartJob(job_, 1), HIVEMESH_OK);
    ASSERT_TRUE(resolver.gate.WaitForCallers(1, test_support::kEventWait));

    std::future<std::uint32_t> stop =
        std::async(std::launch::async, [this] { return Hivemesh_StopJob(job_); });
    resolver.gate.Open();
    stop.get();

    ASSERT_TRUE(agent_.ended.waitForCount(1));
    const std::vector<ReceivedFrame> frames = agent_.frames.values();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, ReportFrame({{"Falmire", server_.url("/files/racing.bin"), 5}}));
    EXPECT_EQ(resolver.gate.Callers(), 1);
}

} // namespace
} // namespace plainhttp_test
