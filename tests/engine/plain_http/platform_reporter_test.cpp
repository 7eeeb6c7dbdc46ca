#include "hivemesh/engine/library_settings.h"
#include "hivemesh/engine/plain_http/platform_reporter.h"
#include "hivemesh/transport/platform/cp_qos.h"
#include "hivemesh/transport/platform/cp_timer_manager.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "port/resolver.h"
#include "port/socket.h"
#include "tests/engine/plain_http/agent_fake.h"
#include "tests/support/network_root_thread.h"

#include <arpa/inet.h>
#include <cstring>
#include <fstream>
#include <gmock/gmock.h>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace reporter_test {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;

// The agent's host resolves to loopback; any other host to nothing.
class AgentResolver : public port::Resolver {
public:
    AgentResolver() { port::setResolverForTesting(this); }
    ~AgentResolver() override { port::setResolverForTesting(nullptr); }
    std::vector<std::uint32_t> resolveIPv4(const std::string& host) override {
        return host == "agent.test" ? std::vector<std::uint32_t>{port::loopbackAddress()}
                                    : std::vector<std::uint32_t>{};
    }
};

// A reporter on a real transport thread whose clock moves only when the test moves it, and a fake agent on
// loopback. The per-second tick and the timers run when the test gives them.
class ReporterTest : public testing::Test {
protected:
    void SetUp() override {
        ut_LogReset();
        SetAgent("127.0.0.1", agent_.port());
        reporter_ = std::make_unique<CPlatformReporter>(root_.mutex());
    }

    void TearDown() override {
        reporter_.reset();
        SetLibrarySettingsForTesting(DefaultLibrarySettings());
    }

    static void SetAgent(const std::string& host, std::uint16_t port) {
        LibrarySettings settings = DefaultLibrarySettings();
        settings.agentHost = host;
        settings.agentPort = port;
        SetLibrarySettingsForTesting(settings);
    }

    void Queue(const std::vector<ExpectedRecord>& records) {
        std::vector<nwAgentReportRecord> wire(records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            std::strcpy(wire[i].jobName, records[i].jobName.c_str());
            std::strcpy(wire[i].urlList, records[i].urls.c_str());
            wire[i].bytesDone = records[i].bytes; // this machine is little-endian, like the wire
            wire[i].always1 = 1;
        }
        const nwAgentReport report{static_cast<std::uint32_t>(wire.size()), wire.data()};
        reporter_->Queue(&report);
    }

    // The socket manager's per-second step, `count` times.
    void Ticks(int count) {
        root_.Locked([&] {
            for (int i = 0; i < count; ++i) {
                g_pQoS->OnTick();
            }
        });
    }

    // Moves the clock on and runs the timers that are due.
    void AdvanceTimers(std::chrono::milliseconds by) {
        clock_.advance(by);
        root_.Locked([] { g_pTimerManager->Tick(); });
    }

    static std::string LogText() {
        std::ifstream file(ut_GetLogPath());
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    const std::vector<ExpectedRecord> first_{{"Falmire", "http://a.test/1.bin|http://b.test/1.bin", 5242880}};
    const std::vector<ExpectedRecord> second_{{"Falmire", "http://a.test/2.bin", 100},
                                              {"Falmire", "http://a.test/3.bin", 0x0102030405060708ull}};

    test_support::ManualClock clock_; // first: the transport thread runs on it
    test_support::NetworkRootThread root_;
    FakeAgent agent_;
    std::unique_ptr<CPlatformReporter> reporter_;
};

TEST_F(ReporterTest, ReportsQueuedWhileTheConnectionIsOpenGoOverItAndTheFirstAnswerAfterThemCloses) {
    agent_.framesPerAnswer = 2;
    Queue(first_);
    ASSERT_TRUE(agent_.frames.waitForCount(1));
    Queue(second_);
    ASSERT_TRUE(agent_.ended.waitForCount(1));

    const std::vector<ReceivedFrame> frames = agent_.frames.values();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].bytes, ReportFrame(first_));
    EXPECT_EQ(frames[1].bytes, ReportFrame(second_));
    EXPECT_EQ(frames[1].connection, 0u);
    EXPECT_EQ(agent_.connectionCount(), 1u);
}

// The agent reads the report and never answers: 5 seconds without traffic close the connection, and the
// next report opens a new one.
TEST_F(ReporterTest, AgentThatNeverAnswersIsClosedAfterTheIdleLimitAndTheNextReportOpensANewConnection) {
    agent_.silentConnection = 0;
    Queue(first_);
    ASSERT_TRUE(agent_.frames.waitForCount(1));
    Ticks(CPlatformReporter::kIdleLimitSeconds + 1);
    ASSERT_TRUE(agent_.ended.waitForCount(1));

    Queue(second_);
    ASSERT_TRUE(agent_.ended.waitForCount(2));
    const std::vector<ReceivedFrame> frames = agent_.frames.values();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].connection, 1u);
    EXPECT_EQ(frames[1].bytes, ReportFrame(second_));
}

// A connect that times out before it is up keeps the reports queued meanwhile, also one queued while it
// was connecting: they go out, first, with the next report's connection.
TEST_F(ReporterTest, ConnectTimeoutKeepsTheReportsForTheNextConnection) {
    test_support::UnansweredTcpPort unanswered;
    SetAgent("127.0.0.1", unanswered.port());
    Queue(first_);
    Queue(second_);
    AdvanceTimers(2500ms);
    AdvanceTimers(2500ms); // the 5-second connect time-out has passed
    root_.Drain();
    char line[128];
    std::snprintf(line, sizeof line, "[SDK,ERROR]cpCQoSContext::OnConnectTimeout(IP=127.0.0.1, Port=%u)",
                  unanswered.port());
    EXPECT_THAT(LogText(), HasSubstr(line));

    SetAgent("127.0.0.1", agent_.port());
    // One answer for the three reports: the first answer closes the connection, and a close with the
    // further answers unread resets it, which can take the last report from the agent before it reads it.
    agent_.framesPerAnswer = 3;
    const std::vector<ExpectedRecord> third{{"Falmire", "http://a.test/4.bin", 4}};
    Queue(third);
    ASSERT_TRUE(agent_.frames.waitForCount(3));
    const std::vector<ReceivedFrame> frames = agent_.frames.values();
    EXPECT_EQ(frames[0].bytes, ReportFrame(first_));
    EXPECT_EQ(frames[1].bytes, ReportFrame(second_));
    EXPECT_EQ(frames[2].bytes, ReportFrame(third));
    EXPECT_EQ(frames[2].connection, 0u);
}

// Without the agent's address nothing is sent and the report waits for the next one.
TEST_F(ReporterTest, ReportWaitsWhileTheAgentsAddressIsUnknown) {
    AgentResolver resolver;
    SetAgent("nowhere.test", agent_.port());
    Queue(first_);

    SetAgent("agent.test", agent_.port());
    Queue(second_);
    ASSERT_TRUE(agent_.frames.waitForCount(2));
    const std::vector<ReceivedFrame> frames = agent_.frames.values();
    EXPECT_EQ(frames[0].bytes, ReportFrame(first_));
    EXPECT_EQ(frames[0].connection, 0u);
    EXPECT_EQ(frames[1].bytes, ReportFrame(second_));
}

TEST_F(ReporterTest, DestroyingTheReporterClosesItsConnection) {
    agent_.silentConnection = 0;
    Queue(first_);
    ASSERT_TRUE(agent_.frames.waitForCount(1));
    reporter_->Queue(nullptr); // ignored
    reporter_.reset();
    EXPECT_TRUE(agent_.ended.waitForCount(1));
}

} // namespace
} // namespace reporter_test
