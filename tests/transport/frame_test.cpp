#include "hivemesh/transport/net/nw_frame.h"
#include "hivemesh/transport/net/nw_stream_dispatcher.h"
#include "tests/support/scripted_tcp_peer.h"

#include <gmock/gmock.h>
#include <string>
#include <vector>

namespace {

using test_support::LittleEndian16;
using test_support::LittleEndian32;
using testing::ElementsAre;
using testing::IsEmpty;

const std::uint8_t* Bytes(const std::string& text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

// A frame written here from the wire layout: the header fields, the body and `padding` zero bytes. The
// length field is the body and the padding together.
std::string Wire(std::uint16_t group, std::uint16_t msgId, const std::string& body, std::size_t padding,
                 std::uint32_t reserved1 = 0, std::uint16_t reserved2 = 0) {
    return LittleEndian16(group) + LittleEndian16(msgId) + LittleEndian32(reserved1) +
           LittleEndian16(reserved2) + LittleEndian32(static_cast<std::uint32_t>(body.size() + padding)) +
           body + std::string(padding, '\0');
}

std::string Written(std::uint16_t group, std::uint16_t msgId, const std::string& body) {
    nwFrame frame(static_cast<std::uint32_t>(body.size()));
    std::copy(body.begin(), body.end(), frame.Body());
    frame.WriteFrameHeader(group, msgId);
    return std::string(reinterpret_cast<const char*>(frame.Bytes()), frame.Size());
}

TEST(Frame, PadsEveryFrameToAMultipleOfEight) {
    const struct {
        std::uint32_t body;
        std::uint32_t frame;
        std::uint32_t lengthField;
    } cases[] = {{17, 32, 18}, {18, 32, 18}, {2, 16, 2}, {0, 16, 2}, {1, 16, 2}, {3, 24, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const std::string written = Written(0x100, 4, std::string(c.body, 'x'));
        ASSERT_EQ(written.size(), c.frame);
        EXPECT_EQ(written, Wire(0x100, 4, std::string(c.body, 'x'), c.lengthField - c.body));
    }
}

TEST(Frame, HeaderIsLittleEndianWithZeroReservedFields) {
    EXPECT_EQ(Written(0x300, 154, "abc"), std::string("\x00\x03\x9A\x00"
                                                      "\x00\x00\x00\x00"
                                                      "\x00\x00"
                                                      "\x0A\x00\x00\x00"
                                                      "abc\0\0\0\0\0\0\0",
                                                      24));
}

TEST(Frame, WriterKeepsInsideTheBodyAndFixedTextsEndInANul) {
    std::uint8_t body[24] = {};
    std::fill(std::begin(body), std::end(body), 0xEE);
    nwFrameWriter writer(body, sizeof body);
    writer.U16(0x0102);
    writer.U32(0x03040506);
    writer.FixedText("abcdefgh", 6); // at most five characters and a NUL
    writer.FixedText(nullptr, 2);
    writer.U64(0x0708090A0B0C0D0E);
    EXPECT_TRUE(writer.Ok());
    EXPECT_EQ(writer.Position(), 22u);
    writer.U32(1); // two bytes left: nothing is written and the writer fails
    EXPECT_FALSE(writer.Ok());
    writer.U8(1); // stays failed even where a byte would fit
    EXPECT_EQ(writer.Position(), 22u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(body), sizeof body),
              std::string("\x02\x01\x06\x05\x04\x03"
                          "abcde\0"
                          "\0\0"
                          "\x0E\x0D\x0C\x0B\x0A\x09\x08\x07"
                          "\xEE\xEE",
                          24));
}

TEST(Frame, ReaderNeverReadsPastTheBody) {
    const std::string body = LittleEndian32(7) + "fixedfield" + std::string("text\0", 5) + "tail";
    nwFrameReader reader(Bytes(body), static_cast<std::uint32_t>(body.size()));
    std::uint32_t number = 0;
    char field[6];
    const char* text = nullptr;
    ASSERT_TRUE(reader.U32(number));
    EXPECT_EQ(number, 7u);
    ASSERT_TRUE(reader.FixedText(field, sizeof field));
    EXPECT_STREQ(field, "fixed"); // six bytes of the wire, the last one turned into the NUL
    ASSERT_TRUE(reader.Skip(4));
    ASSERT_TRUE(reader.Text(text));
    EXPECT_STREQ(text, "text");
    EXPECT_EQ(reader.Remaining(), 4u);
    EXPECT_EQ(reader.BoundedCount(1000, 2), 2u); // a count from the wire never exceeds what the body holds

    // "tail" has no NUL before the body ends: the text is refused, and every later read too.
    EXPECT_FALSE(reader.Text(text));
    std::uint8_t byte = 0;
    EXPECT_FALSE(reader.U8(byte));
    EXPECT_FALSE(reader.Ok());

    nwFrameReader shortBody(Bytes(body), 3);
    std::uint64_t wide = 0;
    EXPECT_FALSE(shortBody.U64(wide));
    EXPECT_EQ(shortBody.Remaining(), 0u);
}

// What the handlers of a dispatcher saw: "<group>/<id>:<body>" per frame.
struct Seen {
    std::vector<std::string> frames;

    static void Record(const std::uint8_t* body, std::uint32_t length, void* seen) {
        static_cast<Seen*>(seen)->frames.push_back(std::string(reinterpret_cast<const char*>(body), length));
    }
};

// A dispatcher with handlers for 0x100/4, 0x100/5 and 0x300/131.
struct Dispatching {
    Dispatching() {
        for (const auto& [group, id] : {std::pair{0x100, 4}, {0x100, 5}, {0x300, 131}}) {
            dispatcher.RegisterHandler(static_cast<std::uint16_t>(group), static_cast<std::uint32_t>(id),
                                       &Seen::Record, &seen);
        }
    }

    // Offers the stream in pieces of `chunk` bytes, keeping what was not consumed for the next offer, as a
    // connection does; the total consumed, or -1 once the dispatcher refused.
    std::int64_t Feed(const std::string& stream, std::size_t chunk) {
        std::string pending;
        std::int64_t total = 0;
        for (std::size_t offset = 0; offset < stream.size(); offset += chunk) {
            pending += stream.substr(offset, chunk);
            const std::int32_t consumed =
                dispatcher.ParseStream(Bytes(pending), static_cast<std::uint32_t>(pending.size()));
            if (consumed < 0) {
                return -1;
            }
            pending.erase(0, static_cast<std::size_t>(consumed));
            total += consumed;
        }
        return total;
    }

    nwCStreamDispatcher dispatcher;
    Seen seen;
};

// Frames arriving a byte at a time, in odd pieces, or all in one read decode alike; a frame with non-zero
// reserved fields is handled like any other.
TEST(StreamDispatcher, ByteSplitAndManyInOneReadDecodeAlike) {
    const std::string stream = Wire(0x100, 4, "first", 5) +
                               Wire(0x300, 131, std::string("\x01", 1), 1, 7, 9) +
                               Wire(0x100, 5, std::string(300, 'z'), 6);
    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{13}, stream.size()}) {
        SCOPED_TRACE(chunk);
        Dispatching dispatching;
        EXPECT_EQ(dispatching.Feed(stream, chunk), static_cast<std::int64_t>(stream.size()));
        EXPECT_THAT(dispatching.seen.frames,
                    ElementsAre(std::string("first\0\0\0\0\0", 10), std::string("\x01\0", 2),
                                std::string(300, 'z') + std::string(6, '\0')));
    }
}

TEST(StreamDispatcher, PartialFrameConsumesNothingUntilItIsWhole) {
    Dispatching dispatching;
    const std::string frame = Wire(0x100, 4, "body", 6);
    for (const std::size_t cut : {std::size_t{1}, std::size_t{13}, std::size_t{14}, frame.size() - 1}) {
        EXPECT_EQ(dispatching.dispatcher.ParseStream(Bytes(frame), static_cast<std::uint32_t>(cut)), 0)
            << cut;
    }
    EXPECT_THAT(dispatching.seen.frames, IsEmpty());
    EXPECT_EQ(dispatching.dispatcher.ParseStream(Bytes(frame), static_cast<std::uint32_t>(frame.size())),
              static_cast<std::int32_t>(frame.size()));
}

// A length field from the peer is bounded: one over the limit fails at once, before any body arrives,
// so a connection never waits for (or keeps) gigabytes; one at the limit waits for its body.
TEST(StreamDispatcher, LengthFieldOverTheLimitFailsBeforeTheBodyArrives) {
    Dispatching dispatching;
    const std::string known = Wire(0x100, 4, "ok", 0);
    const std::string huge =
        LittleEndian16(0x100) + LittleEndian16(4) + std::string(6, '\0') + LittleEndian32(0xFFFFFFF8);
    const std::string atLimit = LittleEndian16(0x100) + LittleEndian16(4) + std::string(6, '\0') +
                                LittleEndian32(NW_MAX_FRAME_LENGTH);
    const std::string overLimit = LittleEndian16(0x100) + LittleEndian16(4) + std::string(6, '\0') +
                                  LittleEndian32(NW_MAX_FRAME_LENGTH + 1);

    EXPECT_EQ(dispatching.Feed(known + huge, 1), -1);
    EXPECT_EQ(dispatching.Feed(overLimit, overLimit.size()), -1);
    EXPECT_EQ(dispatching.Feed(atLimit + "some", atLimit.size() + 4), 0);
    EXPECT_THAT(dispatching.seen.frames, ElementsAre("ok"));
}

TEST(StreamDispatcher, UnknownFrameFailsAfterTheFramesBeforeItAndStopsTheRest) {
    Dispatching dispatching;
    const std::string stream = Wire(0x100, 4, "a", 1) + Wire(0x102, 4, "b", 1) + Wire(0x100, 5, "c", 1);
    EXPECT_EQ(dispatching.dispatcher.ParseStream(Bytes(stream), static_cast<std::uint32_t>(stream.size())),
              -1);
    EXPECT_THAT(dispatching.seen.frames, ElementsAre(std::string("a\0", 2)));

    nwCStreamDispatcher empty;
    EXPECT_EQ(empty.ParseFrame(Bytes(stream), static_cast<std::uint32_t>(stream.size())), -1);
}

TEST(StreamDispatcher, FirstRegistrationWinsAndAStoppedDispatcherParsesNothing) {
    Seen first;
    Seen second;
    nwCStreamDispatcher dispatcher;
    dispatcher.RegisterHandler(0x300, 131, &Seen::Record, &first);
    dispatcher.RegisterHandler(0x300, 131, &Seen::Record, &second);
    const std::string frame = Wire(0x300, 131, "r", 1);
    std::int32_t consumed = 0;
    EXPECT_EQ(dispatcher.Parse(Bytes(frame), static_cast<std::uint32_t>(frame.size()), &consumed), NW_S_OK);
    EXPECT_EQ(consumed, 16);
    EXPECT_EQ(first.frames.size(), 1u);
    EXPECT_THAT(second.frames, IsEmpty());

    dispatcher.Stop();
    EXPECT_EQ(dispatcher.ParseStream(Bytes(frame), static_cast<std::uint32_t>(frame.size())), 0);
    EXPECT_EQ(first.frames.size(), 1u);
}

TEST(StreamDispatcher, RawHandlerTakesEveryByteUnparsed) {
    struct Raw {
        std::string bytes;
        static std::int32_t Take(const std::uint8_t* data, std::uint32_t length, void* raw) {
            auto* self = static_cast<Raw*>(raw);
            const std::uint32_t taken = std::min<std::uint32_t>(length, 5);
            self->bytes.append(reinterpret_cast<const char*>(data), taken);
            return static_cast<std::int32_t>(taken);
        }
    } raw;
    Seen framed;
    nwCStreamDispatcher dispatcher;
    dispatcher.RegisterHandler(0x100, 4, &Seen::Record, &framed);
    dispatcher.RegisterRawHandler(&Raw::Take, &raw);
    const std::string stream = Wire(0x100, 4, "not a frame here", 2); // 32 bytes
    EXPECT_EQ(dispatcher.ParseStream(Bytes(stream), static_cast<std::uint32_t>(stream.size())),
              static_cast<std::int32_t>(stream.size()));
    EXPECT_EQ(raw.bytes, stream);
    EXPECT_THAT(framed.frames, IsEmpty());
}

} // namespace
