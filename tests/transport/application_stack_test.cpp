/*
 * Tests the forwarding that layers share, using two RecordingLayer instances pushed onto a
 * FakeQoSContext that both write into one steps_ log, so the order of calls across the two layers
 * shows. Received bytes and connect notices travel up to the layer above. Sent bytes travel down
 * to the layer below and, from the bottom, out through the connection. Flag, rate, connect and
 * close calls reach the connection. A layer created outside any connection does none of this.
 */
#include "tests/support/fake_qos_context.h"
#include "tests/support/recording_layer.h"

#include <gmock/gmock.h>
#include <string>

namespace {

using test_support::FakeQoSContext;
using test_support::kRecordingLayerClassId;
using test_support::kSecondRecordingLayerClassId;
using test_support::RecordingLayer;
using testing::ElementsAre;
using testing::IsEmpty;

const std::uint8_t* Bytes(const char* text) {
    return reinterpret_cast<const std::uint8_t*>(text);
}

// Two recording layers, "top" over "bottom", on a connection without a socket.
class ApplicationStackTest : public testing::Test {
protected:
    void SetUp() override {
        test_support::RegisterRecordingLayers();
        // The second class is pushed first and so ends up at the bottom, and the next push goes on
        // top of it.
        ASSERT_EQ(Fake()->PushLayer(kSecondRecordingLayerClassId, 0), PLF_S_OK);
        ASSERT_EQ(Fake()->PushLayer(kRecordingLayerClassId, 0), PLF_S_OK);
        top_ = Find(kRecordingLayerClassId);
        bottom_ = Find(kSecondRecordingLayerClassId);
        top_->name = "top";
        bottom_->name = "bottom";
        top_->steps = &steps_;
        bottom_->steps = &steps_;
    }

    FakeQoSContext* Fake() const { return FakeQoSContext::From(connection_); }

    RecordingLayer* Find(std::uint32_t classId) const {
        tzIUnknown* layer = nullptr;
        EXPECT_EQ(Fake()->FindLayer(classId, &layer), PLF_S_OK);
        return RecordingLayer::FromHolder(layer);
    }

    tzSmartPtr connection_ = FakeQoSContext::Make();
    test_support::Log<std::string> steps_;
    RecordingLayer* top_ = nullptr;
    RecordingLayer* bottom_ = nullptr;
};

TEST_F(ApplicationStackTest, BytesAndNotificationsMoveBetweenNeighbours) {
    // The top layer consumes all three bytes the bottom passes up, so the bottom gets 3 back.
    EXPECT_EQ(bottom_->PassUp(Bytes("xyz"), 3), 3);
    bottom_->NotifyConnectedUp();
    // The top layer has nobody above it.
    EXPECT_EQ(top_->PassUp(Bytes("abc"), 3), 0);
    top_->NotifyConnectedUp();
    // Both entries come from the bottom's calls; the top's own calls reach nobody and log nothing.
    EXPECT_THAT(steps_.values(), ElementsAre("top:receive 3", "top:connected"));
    EXPECT_EQ(top_->Consumed(), "xyz");

    // Bytes from the top go to the bottom layer's Send, which the base drops; the bottom's go out.
    top_->SendBytes(Bytes("dropped"), 7);
    bottom_->SendBytes(Bytes("out"), 3);
    EXPECT_EQ(Fake()->sent, "out");
}

TEST_F(ApplicationStackTest, ForwardsToTheConnectionBelow) {
    top_->SetFlags(QOSCTX_CONNECT_TIMEOUT | QOSCTX_WRITABLE);
    top_->AddFlags(QOSCTX_IDLE_TIMEOUT);
    top_->RemoveFlags(QOSCTX_WRITABLE);
    // Set, add and remove all land on the connection's flags: connect timeout and writable, plus
    // idle timeout, minus writable.
    EXPECT_EQ(Fake()->flags, QOSCTX_CONNECT_TIMEOUT | QOSCTX_IDLE_TIMEOUT);

    Fake()->rate = 1234;
    std::uint32_t rate = 0;
    EXPECT_EQ(top_->GetReceiveRate(&rate), PLF_S_OK);
    EXPECT_EQ(rate, 1234u);

    const cpAddress peer{0x0100007F, 54547};
    EXPECT_TRUE(top_->ConnectTo(&peer));
    // A null address is refused and never reaches the connection, which records only the one
    // connect.
    EXPECT_FALSE(top_->ConnectTo(nullptr));
    ASSERT_EQ(Fake()->connects.size(), 1u);
    EXPECT_EQ(Fake()->connects[0].port, 54547);

    // A close reaches every layer from the bottom up.
    top_->Close();
    EXPECT_EQ(Fake()->closeCount, 1);
    EXPECT_THAT(steps_.values(), ElementsAre("bottom:close", "top:close"));
}

// For a layer created outside any connection, the rate query fails and leaves its output
// untouched, and no call reaches the log.
TEST(ApplicationStack, WithoutAConnectionTheForwardersDoNothing) {
    test_support::RegisterRecordingLayers();
    tzSmartPtr holder;
    ASSERT_TRUE(holder.CreateInstance(kRecordingLayerClassId));
    RecordingLayer* layer = RecordingLayer::FromHolder(holder.Get());
    test_support::Log<std::string> steps;
    layer->steps = &steps;
    std::uint32_t rate = 7;
    EXPECT_EQ(layer->GetSendRate(&rate), PLF_E_FAIL);
    EXPECT_EQ(rate, 7u);
    EXPECT_EQ(layer->PassUp(Bytes("a"), 1), 0);
    layer->SendBytes(Bytes("a"), 1);
    layer->NotifyConnectedUp();
    layer->Close();
    layer->SetFlags(1);
    EXPECT_THAT(steps.values(), IsEmpty());
}

} // namespace
