/*
 * Tests nwCAgentLayer pushed alone onto a FakeQoSContext, with RecordingAgentListener turning each
 * callback into a text and keeping the context pointer it came with. Reports sent through
 * SendReport are compared byte for byte with frames built here from the record layout. Incoming
 * bytes go in through the fake's Arrive, and connection changes through Connected, Event and
 * Close. Only frames of group 0x300 with message 131 are handled, handing the first body byte to
 * the listener. Any other frame makes the layer refuse the bytes, and the connection is closed.
 */
#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/net/nw_agent_layer.h"
#include "hivemesh/transport/net/nw_net_classes.h"
#include "tests/support/fake_qos_context.h"
#include "tests/support/scripted_tcp_peer.h"

#include <cstring>
#include <gmock/gmock.h>
#include <string>
#include <vector>

namespace {

using test_support::FakeQoSContext;
using test_support::LittleEndian16;
using test_support::LittleEndian32;
using test_support::LittleEndian64;
using testing::ElementsAre;
using testing::IsEmpty;

// What the layer told its listener, one text per call.
class RecordingAgentListener : public nwIAgentListener {
public:
    void OnAgentConnected(void* context) override { Record("connected", context); }
    void OnAgentResponse(void* context, std::uint8_t status) override {
        Record("response " + std::to_string(status), context);
    }
    void OnAgentClosed(void* context) override { Record("closed", context); }
    void OnAgentConnectTimeout(void* context) override { Record("connect-timeout", context); }
    void OnAgentReceiveTimeout(void* context) override { Record("receive-timeout", context); }

    // These are parallel lists: the call text and the context at the same index come from one
    // callback.
    std::vector<std::string> calls;
    std::vector<void*> contexts;

private:
    void Record(const std::string& call, void* context) {
        calls.push_back(call);
        contexts.push_back(context);
    }
};

// The agent layer alone on a connection without a socket, with a recording listener.
class AgentLayerTest : public testing::Test {
protected:
    void SetUp() override {
        // Registers the net classes so that the push below can create the layer by its class id.
        ASSERT_TRUE(nw_RegisterNetClasses());
        ASSERT_EQ(Fake()->PushLayer(CLSID_nwCAgentLayer, 0), PLF_S_OK);
        // Passes the address of listenerContext_ so tests can check that every callback hands back
        // this exact pointer.
        Layer()->SetListener(&listener_, &listenerContext_);
    }

    FakeQoSContext* Fake() const { return FakeQoSContext::From(connection_); }
    tzIAgentLayer* Layer() const { return static_cast<tzIAgentLayer*>(Fake()->GetTopLayer()); }

    // One record as the wire carries it, written here from the record layout.
    static std::string RecordBytes(const std::string& jobName, const std::string& urls, std::uint64_t bytes) {
        // Each record is 298 bytes: a 33-byte zero-padded job name, a 256-byte zero-padded URL
        // list, the byte count as a little-endian u64 and a final byte of 1. jobName must not
        // exceed 33 bytes and urls must not exceed 256.
        return jobName + std::string(33 - jobName.size(), '\0') + urls +
               std::string(256 - urls.size(), '\0') + LittleEndian64(bytes) + "\x01";
    }

    static nwAgentReportRecord MakeRecord(const char* jobName, const char* urls, std::uint64_t bytes) {
        nwAgentReportRecord record{};
        std::strcpy(record.jobName, jobName);
        std::strcpy(record.urlList, urls);
        record.bytesDone = bytes; // this machine is little-endian, like the wire
        // Matches the trailing byte of 1 that RecordBytes writes for each record.
        record.always1 = 1;
        return record;
    }

    // Writes the 14-byte header (little-endian group and message id, six zero bytes, a u32 body
    // length) followed by the body, with no padding; the layer accepts such frames on receipt, as
    // the tests below show.
    static std::string Frame(std::uint16_t group, std::uint16_t msgId, const std::string& body) {
        return LittleEndian16(group) + LittleEndian16(msgId) + std::string(6, '\0') +
               LittleEndian32(static_cast<std::uint32_t>(body.size())) + body;
    }

    tzSmartPtr connection_ = FakeQoSContext::Make();
    RecordingAgentListener listener_;
    int listenerContext_ = 0;
};

TEST_F(AgentLayerTest, ReportTravelsAsOneFrameWithTheRecordLayout) {
    const nwAgentReportRecord records[] = {
        MakeRecord("Falmire", "http://a/1.bin|http://b/1.bin", 5242880),
        MakeRecord("Falmire", "http://a/2.bin", 0x0102030405060708ull),
    };
    const nwAgentReport report{2, records};
    Layer()->SendReport(&report);

    // 4 + 2 x 298 = 600 body bytes, 614 with the header, padded to 616: the length field says 602.
    const std::string expected =
        std::string("\x00\x03\x9A\x00", 4) + std::string(6, '\0') + LittleEndian32(602) + LittleEndian32(2) +
        RecordBytes("Falmire", "http://a/1.bin|http://b/1.bin", 5242880) +
        RecordBytes("Falmire", "http://a/2.bin", 0x0102030405060708ull) + std::string(2, '\0');
    // The size is checked first, so a length difference fails as a plain count rather than as a
    // long byte comparison.
    ASSERT_EQ(Fake()->sent.size(), 616u);
    EXPECT_EQ(Fake()->sent, expected);
}

// With no records the body is only the count. 14 + 4 = 18 bytes are padded to 24, so six zero
// bytes follow and the length field says 4 + 6 = 10.
TEST_F(AgentLayerTest, EmptyReportIsACountOfZero) {
    const nwAgentReport report{0, nullptr};
    Layer()->SendReport(&report);
    EXPECT_EQ(Fake()->sent, std::string("\x00\x03\x9A\x00", 4) + std::string(6, '\0') + LittleEndian32(10) +
                                LittleEndian32(0) + std::string(6, '\0'));
}

TEST_F(AgentLayerTest, ResultHandsTheFirstBodyByteToTheListener) {
    const struct {
        const char* name;
        std::string body;
        std::vector<std::string> calls;
    } cases[] = {
        {"one byte", std::string("\x07\0", 2), {"response 7"}},
        {"longer body",
         std::string("\xFE"
                     "ignored...") +
             std::string(5, '\0'),
         {"response 254"}},
        {"no status byte", std::string(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        listener_.calls.clear();
        const std::string frame = Frame(0x300, 131, c.body);
        // A handled frame is consumed whole: Arrive returns its full length, even when the body is
        // empty and nobody is told.
        EXPECT_EQ(Fake()->Arrive(frame), static_cast<std::int32_t>(frame.size()));
        EXPECT_EQ(listener_.calls, c.calls);
    }
    // No case closes the connection, not even the one whose body is empty.
    EXPECT_EQ(Fake()->closeCount, 0);
}

TEST_F(AgentLayerTest, ResultSplitAcrossReadsIsHandledOnceWhole) {
    const std::string frame = Frame(0x300, 131, std::string("\x02\0", 2));
    // Every byte but the last arrives in its own read, and the layer must hold the partial frame
    // and tell nothing until it is complete.
    for (char byte : frame.substr(0, frame.size() - 1)) {
        Fake()->Arrive(std::string(1, byte));
    }
    EXPECT_THAT(listener_.calls, IsEmpty());
    Fake()->Arrive(frame.substr(frame.size() - 1));
    EXPECT_THAT(listener_.calls, ElementsAre("response 2"));
    // Nothing stays unconsumed once the frame is whole.
    EXPECT_THAT(Fake()->unconsumed, IsEmpty());
}

// Only message 131 of group 0x300 has a handler: anything else closes the connection.
TEST_F(AgentLayerTest, AnyOtherFrameClosesTheConnection) {
    // One frame has the right group and another message id; the other has the right message id in
    // another group.
    for (const auto& [group, id] : {std::pair{0x300, 154}, {0x100, 131}}) {
        SCOPED_TRACE(id);
        // Each case gets a fresh connection, since the refused frame closes it.
        tzSmartPtr other = FakeQoSContext::Make();
        FakeQoSContext* fake = FakeQoSContext::From(other);
        ASSERT_EQ(fake->PushLayer(CLSID_nwCAgentLayer, 0), PLF_S_OK);
        RecordingAgentListener listener;
        static_cast<tzIAgentLayer*>(fake->GetTopLayer())->SetListener(&listener, nullptr);

        // A refused frame makes Arrive return a negative count, after which the fake closes once
        // and the listener hears only closed.
        EXPECT_LT(fake->Arrive(Frame(static_cast<std::uint16_t>(group), static_cast<std::uint16_t>(id),
                                     std::string("\x01\0", 2))),
                  0);
        EXPECT_EQ(fake->closeCount, 1);
        EXPECT_THAT(listener.calls, ElementsAre("closed"));
    }
}

TEST_F(AgentLayerTest, ConnectionChangesReachTheListenerWithItsContext) {
    Fake()->Connected();
    // A connect timeout and an idle timeout map to connect-timeout and receive-timeout, and each
    // call carries the listener's context.
    Fake()->Event(QOSCTX_CONNECT_TIMEOUT);
    Fake()->Event(QOSCTX_IDLE_TIMEOUT);
    Fake()->Event(QOSCTX_WRITABLE); // nothing for the agent's user
    Fake()->Close();
    EXPECT_THAT(listener_.calls, ElementsAre("connected", "connect-timeout", "receive-timeout", "closed"));
    for (void* context : listener_.contexts) {
        EXPECT_EQ(context, &listenerContext_);
    }
}

TEST_F(AgentLayerTest, WithoutAListenerNothingIsTold) {
    // With a null listener the connect, timeout, result and close paths still run, and nobody is
    // told anything.
    Layer()->SetListener(nullptr, nullptr);
    Fake()->Connected();
    Fake()->Event(QOSCTX_IDLE_TIMEOUT);
    Fake()->Arrive(Frame(0x300, 131, std::string("\x01\0", 2)));
    Fake()->Close();
    EXPECT_THAT(listener_.calls, IsEmpty());
}

TEST_F(AgentLayerTest, AnswersOnlyForTheLayerInterface) {
    tzIUnknown* layer = Fake()->GetTopLayer();
    void* out = &listener_;
    // A class id is not an interface the layer answers for: the call fails and leaves the output
    // pointer as it was.
    EXPECT_EQ(layer->QueryInterface(CLSID_nwCAgentLayer, &out), NW_E_FAIL);
    EXPECT_EQ(out, &listener_);
    // The stack interface is returned, and its OnConnected reaches the listener and returns true.
    ASSERT_EQ(layer->QueryInterface(IID_nwIQoSNetStack, &out), NW_S_OK);
    EXPECT_TRUE(static_cast<nwIQoSNetStack*>(out)->OnConnected());
    EXPECT_THAT(listener_.calls, ElementsAre("connected"));
}

} // namespace
