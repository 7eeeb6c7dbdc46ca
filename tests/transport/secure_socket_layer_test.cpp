#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/lib_ssl/copenssl.h"
#include "hivemesh/transport/net/nw_net_classes.h"
#include "hivemesh/transport/platform/ut_log.h"
#include "tests/support/fake_qos_context.h"
#include "tests/support/file_bytes.h"
#include "tests/support/recording_layer.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_memory_server.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <limits>
#include <string>
#include <utility>

namespace {

using test_support::FakeQoSContext;
using test_support::Log;
using test_support::RecordingLayer;
using test_support::TestCertificateAuthority;
using test_support::TlsMemoryServer;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

constexpr std::size_t kWhole = std::numeric_limits<std::size_t>::max();

std::string Pattern(std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>(i % 251);
    }
    return bytes;
}

// The TLS layer at the bottom of a connection without a socket and a recording layer above it; the test
// carries the bytes between the connection and an OpenSSL server in memory.
class TlsStack {
public:
    explicit TlsStack(const char* hostName) {
        FakeQoSContext* fake = Fake();
        fake->PushLayer(test_support::kRecordingLayerClassId, 0);
        fake->PushLayer(CLSID_nwCSecureSocketClientLayer, 1);
        tzIUnknown* top = nullptr;
        fake->FindLayer(test_support::kRecordingLayerClassId, &top);
        top_ = RecordingLayer::FromHolder(top);
        top_->name = "top";
        top_->steps = &steps_;
        fake->hostName = hostName;
        fake->peer = cpAddress{0x0100007F, 443};
    }
    ~TlsStack() { Fake()->Close(); }
    TlsStack(const TlsStack&) = delete;
    TlsStack& operator=(const TlsStack&) = delete;

    FakeQoSContext* Fake() const { return FakeQoSContext::From(connection_); }
    RecordingLayer& Top() const { return *top_; }
    // The steps since the handshake (all of them before it).
    std::vector<std::string> Steps() const {
        const std::vector<std::string> all = steps_.values();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(stepsBefore_), all.end());
    }

    // The layer above sends, as a protocol layer does.
    void SendFromTop(const std::string& bytes) {
        top_->SendBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                        static_cast<std::uint32_t>(bytes.size()));
    }

    // The server's bytes reach the connection in reads of at most `split` bytes.
    void Deliver(const std::string& bytes, std::size_t split = kWhole) {
        for (std::size_t at = 0; at < bytes.size(); at += split) {
            Fake()->Arrive(std::string_view(bytes).substr(at, split));
        }
    }

    // Carries bytes both ways until neither side has more to say.
    void Converse(TlsMemoryServer& server, std::size_t split = kWhole) {
        for (int round = 0; round < 10; ++round) {
            const std::string toServer = std::exchange(Fake()->sent, {});
            const std::string toClient = server.Feed(toServer);
            if (toServer.empty() && toClient.empty()) {
                return;
            }
            Deliver(toClient, split);
        }
    }

    // Connects and completes the handshake with the server, then forgets the steps so far.
    void Handshake(TlsMemoryServer& server) {
        Fake()->Connected();
        Converse(server);
        ASSERT_TRUE(server.HandshakeDone());
        stepsBefore_ = steps_.values().size();
    }

private:
    tzSmartPtr connection_ = FakeQoSContext::Make();
    RecordingLayer* top_ = nullptr;
    Log<std::string> steps_;
    std::size_t stepsBefore_ = 0;
};

class SecureSocketLayerTest : public testing::Test {
protected:
    void SetUp() override {
        ut_LogReset();
        ASSERT_TRUE(plf_SSL_Initialize());
        ASSERT_EQ(plf_SSL_AddCertificate("test root", root_.certificatePem().c_str()), PLF_S_OK);
        ASSERT_TRUE(nw_RegisterNetClasses());
        test_support::RegisterRecordingLayers();
    }
    void TearDown() override { plf_SSL_Cleanup(); }

    TlsMemoryServer::Options Server() { return {root_.IssueServerCertificate()}; }

    TestCertificateAuthority root_{"Hivemesh Test Root"};
};

// Sends made before the handshake leave in order once it completes, later ones at once; records cut into
// reads of 1 byte, 7 bytes or left whole come up as the same plaintext.
TEST_F(SecureSocketLayerTest, RecordsSplitAnywhereDeliverTheSamePlaintext) {
    const std::string answer = Pattern(40000);
    for (const std::size_t split : {std::size_t{1}, std::size_t{7}, kWhole}) {
        SCOPED_TRACE(split);
        TlsStack stack("localhost");
        TlsMemoryServer server(Server());

        stack.SendFromTop("first ");
        stack.SendFromTop("second");
        stack.Fake()->Connected();
        EXPECT_THAT(stack.Steps(), ElementsAre("top:connected"));
        EXPECT_THAT(server.Feed(""), IsEmpty());
        stack.Converse(server, split);
        ASSERT_TRUE(server.HandshakeDone());
        EXPECT_EQ(server.received(), "first second");

        stack.SendFromTop(" third");
        server.Feed(std::exchange(stack.Fake()->sent, {}));
        EXPECT_EQ(server.received(), "first second third");

        std::string records = server.Send(answer.substr(0, 30000));
        records += server.Send(answer.substr(30000));
        stack.Deliver(records, split);
        EXPECT_EQ(stack.Top().Consumed(), answer);
        EXPECT_THAT(stack.Fake()->unconsumed, IsEmpty());
        EXPECT_FALSE(stack.Fake()->closed);
    }
}

// A chunk that holds several records gives one delivery per record.
TEST_F(SecureSocketLayerTest, SeveralRecordsInOneReadAreHandedUpOneByOne) {
    TlsStack stack("localhost");
    TlsMemoryServer server(Server());
    stack.Handshake(server);
    std::string records = server.Send("a");
    records += server.Send("bc");
    records += server.Send("def");
    stack.Deliver(records);
    EXPECT_THAT(stack.Steps(), ElementsAre("top:receive 1", "top:receive 2", "top:receive 3"));
    EXPECT_EQ(stack.Top().Consumed(), "abcdef");
}

// Plaintext the layer above leaves is offered again in front of the next plaintext.
TEST_F(SecureSocketLayerTest, PartialConsumptionOffersTheRestAgain) {
    TlsStack stack("localhost");
    TlsMemoryServer server(Server());
    stack.Handshake(server);
    stack.Top().consumeAtMost = 5;
    stack.Deliver(server.Send("abcdefghij"));
    EXPECT_EQ(stack.Top().Consumed(), "abcde");
    stack.Deliver(server.Send("XYZ"));
    EXPECT_EQ(stack.Top().Consumed(), "abcdefghij");
    stack.Top().consumeAtMost = std::numeric_limits<std::uint32_t>::max();
    stack.Deliver(server.Send("!"));
    EXPECT_EQ(stack.Top().Consumed(), "abcdefghijXYZ!");
    EXPECT_THAT(stack.Steps(), ElementsAre("top:receive 10", "top:receive 8", "top:receive 4"));
}

// The layer above closes the connection while it takes plaintext: the TLS connection lives until the
// glue call returns, the read still counts the record as consumed, and the next record is not decrypted.
TEST_F(SecureSocketLayerTest, CloseInsideThePlaintextCallbackIsDeferred) {
    TlsStack stack("localhost");
    TlsMemoryServer server(Server());
    stack.Handshake(server);
    stack.Top().onStep = [&stack](const std::string& step) {
        if (step.rfind("receive", 0) == 0) {
            stack.Fake()->Close();
        }
    };
    const std::string first = server.Send("data");
    const std::string second = server.Send("more"); // encrypted after the first
    EXPECT_EQ(stack.Fake()->Arrive(first + second), static_cast<std::int32_t>(first.size()));
    EXPECT_TRUE(stack.Fake()->closed);
    EXPECT_EQ(stack.Top().Consumed(), "data");
    EXPECT_THAT(stack.Steps(), ElementsAre("top:receive 4", "top:close"));
}

// A handshake that cannot start or does not verify closes the connection with its log line, and nothing
// goes up: not the connection, not a byte.
TEST_F(SecureSocketLayerTest, FailedHandshakeClosesWithoutHandingAnythingUp) {
    const struct {
        const char* host;
        const char* logLine;
        std::vector<std::string> steps;
    } cases[] = {
        {"",
         "nwCSecureSocketClientLayer::OnConnected(Host:, IP=127.0.0.1, Port=443) - plf_SSL_OnConnect() "
         "failed.",
         {"top:close"}},
        {"files.example",
         "nwCSecureSocketClientLayer::OnReceiveHandler(IP=127.0.0.1, Port=443) - "
         "plf_SSL_OnReceiveHandShake() "
         "failed(TLS_STATUS=1).",
         {"top:connected", "top:close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        TlsStack stack(c.host);
        TlsMemoryServer server(Server());
        stack.SendFromTop("secret request");
        stack.Fake()->Connected();
        stack.Converse(server);
        EXPECT_TRUE(stack.Fake()->closed);
        EXPECT_EQ(stack.Steps(), c.steps);
        EXPECT_THAT(server.received(), IsEmpty());
        EXPECT_THAT(test_support::ReadFileBytes(ut_GetLogPath()), HasSubstr(c.logLine));
    }
}

// Received bytes after the close find no TLS connection: the read is refused.
TEST_F(SecureSocketLayerTest, BytesAfterTheCloseAreRefused) {
    TlsStack stack("localhost");
    TlsMemoryServer server(Server());
    stack.Handshake(server);
    tzIUnknown* bottom = nullptr;
    ASSERT_EQ(stack.Fake()->FindLayer(CLSID_nwCSecureSocketClientLayer, &bottom), PLF_S_OK);
    void* layer = nullptr;
    ASSERT_EQ(bottom->QueryInterface(IID_nwIQoSNetStack, &layer), NW_S_OK);
    const tzSmartPtr keep(bottom);
    stack.Fake()->Close();
    const std::string record = server.Send("late");
    EXPECT_LT(
        static_cast<nwIQoSNetStack*>(layer)->OnReceive(reinterpret_cast<const std::uint8_t*>(record.data()),
                                                       static_cast<std::uint32_t>(record.size())),
        1);
    EXPECT_THAT(stack.Top().Consumed(), IsEmpty());
}

} // namespace
