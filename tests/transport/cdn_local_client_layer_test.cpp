/*
 * Tests nwCCDNLocalClientLayer alone on a FakeQoSContext, with a RecordingEngineListener turning
 * each callback into a text. Expected wire bytes are built here by Field, Frame, ProgressHead and
 * ProgressEntry instead of by the layer's encoders, so any change in the encoded layout shows up
 * as a byte mismatch. Send tests cover the whole and split add-job messages, the size rule that
 * chooses between them, the fixed-size messages and refused files. Receive tests hand bytes over
 * through ArriveExactly, which puts them in a heap block of their exact size so that a read past
 * the end shows under the address sanitizer. They check the listener's calls, closing on bad
 * frames and the reassembly of split reads.
 */
#include "hivemesh/transport/kernel/tz_class_ids.h"
#include "hivemesh/transport/net/nw_cdn_engine_requests.h"
#include "hivemesh/transport/net/nw_cdn_local_client_layer.h"
#include "hivemesh/transport/net/nw_net_classes.h"
#include "tests/support/fake_qos_context.h"
#include "tests/support/recording_engine_listener.h"
#include "tests/support/scripted_tcp_peer.h"

#include <cstring>
#include <functional>
#include <gmock/gmock.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using test_support::FakeQoSContext;
using test_support::LittleEndian16;
using test_support::LittleEndian32;
using test_support::LittleEndian64;
using test_support::RecordingEngineListener;
using testing::ElementsAre;
using testing::IsEmpty;

// ---- Wire bytes written here from the message tables, not through the encoders ----

// A text in a fixed field of `size` bytes, zero-padded.
std::string Field(const std::string& text, std::size_t size) {
    // The text must not be longer than size, and a text of exactly size bytes gets no terminator.
    return text + std::string(size - text.size(), '\0');
}

// A whole frame: header with the padded length, the body, zero bytes up to a multiple of 8.
std::string Frame(std::uint16_t group, std::uint16_t msgId, const std::string& body) {
    // Pads header plus body to a multiple of 8, and the length field counts the padding. A
    // 1133-byte body gives 14 + 1133 = 1147, padding 5, a 1152-byte frame and a length of 1138.
    // The outer % 8 makes the padding 0 rather than 8 when the frame is already aligned.
    const std::size_t padding = (8 - (14 + body.size()) % 8) % 8;
    return LittleEndian16(group) + LittleEndian16(msgId) + std::string(6, '\0') +
           LittleEndian32(static_cast<std::uint32_t>(body.size() + padding)) + body +
           std::string(padding, '\0');
}

// Builds frames of group 0x100, the group every received engine message in these tests uses.
std::string EngineFrame(std::uint16_t msgId, const std::string& body) {
    return Frame(0x100, msgId, body);
}

// The 64-byte head of a progress message.
std::string ProgressHead(std::uint32_t jobId, std::int32_t count) {
    // Eight u32, three u64 and eight filler bytes make 64. After the job id come the values the
    // progress test reads back as engine job id 9, total files 3, files done 1, total bytes 3000,
    // bytes done 1200, job speed 500 and elapsed seconds 12, with 0xAAAAAAAA, 0 and the 0x55 bytes
    // left unchecked. The entry count comes last.
    return LittleEndian32(jobId) + LittleEndian32(9) + LittleEndian32(0xAAAAAAAA) + LittleEndian32(3) +
           LittleEndian32(1) + LittleEndian64(3000) + LittleEndian64(1200) + LittleEndian32(500) +
           LittleEndian32(0) + LittleEndian64(12) + std::string(8, '\x55') +
           LittleEndian32(static_cast<std::uint32_t>(count));
}

// One progress entry: 33 bytes not read, u64 total, u64 done, u32 speed, 12 bytes not read, the text.
std::string ProgressEntry(std::uint64_t total, std::uint64_t done, std::uint32_t speed,
                          const std::string& text) {
    // The fixed part is 33 + 8 + 8 + 4 + 12 = 65 bytes, so an entry's text starts 65 bytes in and
    // ends with a NUL.
    return std::string(33, '\x11') + LittleEndian64(total) + LittleEndian64(done) + LittleEndian32(speed) +
           std::string(12, '\x22') + text + '\0';
}

nwCDNJobFile MakeFile(const char* folder, const char* name, const char* urls, std::int64_t size = 1000) {
    nwCDNJobFile file;
    std::strncpy(file.folder, folder, sizeof file.folder - 1);
    std::strncpy(file.fileName, name, sizeof file.fileName - 1);
    file.urlList = urls;
    file.fileSize = size;
    return file;
}

// The client layer alone on a connection without a socket, with a recording listener.
class CDNLocalClientLayerTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(nw_RegisterNetClasses());
        ASSERT_EQ(Fake()->PushLayer(CLSID_nwCCDNLocalClientLayer, 0), PLF_S_OK);
        listener_.expectedContext = &listenerContext_;
        Layer()->SetListener(&listener_, &listenerContext_);
    }

    FakeQoSContext* Fake() const { return FakeQoSContext::From(connection_); }
    tzICDNLocalClientLayer* Layer() const {
        return static_cast<tzICDNLocalClientLayer*>(Fake()->GetTopLayer());
    }
    // Fetches the stack interface so that ArriveExactly can call OnReceive directly instead of
    // going through the fake's Arrive.
    nwIQoSNetStack* Stack() const {
        void* stack = nullptr;
        Fake()->GetTopLayer()->QueryInterface(IID_nwIQoSNetStack, &stack);
        return static_cast<nwIQoSNetStack*>(stack);
    }

    // Hands the bytes to the layer in a heap block of exactly their size, so that a read past them shows
    // under the address sanitizer; a refusal closes the connection, as a real one does.
    std::int32_t ArriveExactly(const std::string& bytes) {
        const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[bytes.size()]);
        std::memcpy(block.get(), bytes.data(), bytes.size());
        // Kept as an address only: the progress test compares the listener's text pointers against
        // it, and the block is freed when this function returns.
        lastBlock_ = block.get();
        const std::int32_t consumed =
            Stack()->OnReceive(block.get(), static_cast<std::uint32_t>(bytes.size()));
        // A negative count means the layer refused the bytes; closing here mirrors what the
        // connection does.
        if (consumed < 0) {
            Fake()->Close();
        }
        return consumed;
    }

    std::vector<std::string> Calls() const { return listener_.calls.values(); }

    tzSmartPtr connection_ = FakeQoSContext::Make();
    RecordingEngineListener listener_;
    int listenerContext_ = 0;
    const std::uint8_t* lastBlock_ = nullptr;
};

// ---- Sent messages ----

TEST_F(CDNLocalClientLayerTest, WholeJobTravelsInOneFrameOfTheJobGroup) {
    // The second file's size of -1 goes out as eight 0xFF bytes, and its URL list holds two URLs
    // joined by a bar.
    const nwCDNJobFile files[] = {
        MakeFile("/home/u/Download/falmire/", "a.bin", "http://a/1", 1000),
        MakeFile("/home/u/Download/falmire/", "b.bin", "http://b/2|http://c/", -1),
    };
    nwCDNJobHeader job;
    job.jobId = 7;
    job.fileCount = 2;
    std::strcpy(job.jobName, "Falmire");
    job.files = files;
    // The two one-byte fields are set after the array is built, and they show up as 01 00 and 00
    // 02 ahead of each file's size.
    const_cast<nwCDNJobFile&>(files[0]).engineFlag = 1;
    const_cast<nwCDNJobFile&>(files[1]).fileState = 2;
    ASSERT_EQ(Layer()->SendAddJob(&job), NW_S_OK);

    // 41 + (531 + 10) + (531 + 20) = 1133 body bytes, in a frame of 1152 with the length field 1138.
    const std::string body = LittleEndian32(7) + LittleEndian32(2) + Field("Falmire", 33) +
                             std::string("\x01\x00", 2) + LittleEndian64(1000) +
                             Field("/home/u/Download/falmire/", 260) + Field("a.bin", 260) +
                             std::string("http://a/1\0", 11) + std::string("\x00\x02", 2) +
                             LittleEndian64(0xFFFFFFFFFFFFFFFFull) + Field("/home/u/Download/falmire/", 260) +
                             Field("b.bin", 260) + std::string("http://b/2|http://c/\0", 21);
    // Each file takes 531 fixed bytes (two one-byte fields, the u64 size, two 260-byte fields and
    // the URL list's NUL) plus its URL text. The job head takes 41: the u32 id, the u32 count and
    // the 33-byte name.
    ASSERT_EQ(body.size(), 1133u);
    ASSERT_EQ(Fake()->sent.size(), 1152u);
    EXPECT_EQ(Fake()->sent.substr(10, 4), LittleEndian32(1138));
    // A whole job travels in group 0x102 as message 14.
    EXPECT_EQ(Fake()->sent, Frame(0x102, 14, body));
    // The size helper that drives the split rule agrees with the bytes actually sent.
    EXPECT_EQ(nwAddJobBodySize(job), 1133u);
}

// The split form: begin, one message per file whose URL list goes without a NUL after its u16 length, end.
TEST_F(CDNLocalClientLayerTest, SplitJobTravelsAsBeginFilesAndEnd) {
    const std::string url(100, 'u');
    nwCDNJobFile file = MakeFile("/dl/", "big.bin", url.c_str(), 0x0102030405060708);
    file.jobId = 7;
    file.fileIndex = 1;
    file.engineFlag = 3;
    file.fileState = 4;

    // Begin carries the job id, the file count and the name, the same 41 bytes as the whole job's
    // head.
    const auto begin = nwAddJobBeginBody(7, 2, "Falmire");
    Layer()->SendAddJobBegin(begin.data());
    ASSERT_EQ(Layer()->SendAddJobFile(&file), NW_S_OK);
    Layer()->SendAddJobEnd(7);

    // 4 + 4 + 1 + 1 + 8 + 260 + 260 + 2 + 100 = 640: the URL list is counted by its u16 length and
    // sent with no NUL.
    const std::string fileBody = LittleEndian32(7) + LittleEndian32(1) + "\x03\x04" +
                                 LittleEndian64(0x0102030405060708) + Field("/dl/", 260) +
                                 Field("big.bin", 260) + LittleEndian16(100) + url;
    ASSERT_EQ(fileBody.size(), 640u);
    // All three travel in group 0x100 as messages 19, 20 and 21, each padded on its own.
    EXPECT_EQ(Fake()->sent, Frame(0x100, 19, LittleEndian32(7) + LittleEndian32(2) + Field("Falmire", 33)) +
                                Frame(0x100, 20, fileBody) + Frame(0x100, 21, LittleEndian32(7)));
}

// Jobs split at 130 048 bytes of whole-job body: 41 + 531 + 129 476 stays whole, one byte more splits.
TEST_F(CDNLocalClientLayerTest, SizeRuleCountsEveryFileAndItsUrlList) {
    // 41 + 531 + 129475 = 130047 stays under the limit. One more byte gives exactly 130048, and
    // reaching the limit is enough to split.
    for (const auto& [urlLength, split] : {std::pair{129475u, false}, {129476u, true}}) {
        const std::string url(urlLength, 'u');
        const nwCDNJobFile file = MakeFile("/dl/", "a.bin", url.c_str());
        nwCDNJobHeader job;
        job.fileCount = 1;
        job.files = &file;
        EXPECT_EQ(nwAddJobBodySize(job), 41u + 531u + urlLength);
        EXPECT_EQ(nwAddJobBodySize(job) >= CDNLC_ADD_JOB_SPLIT_SIZE, split);
    }
}

TEST_F(CDNLocalClientLayerTest, FixedMessagesCopyTheirStatedBytes) {
    const std::string fullCode(300, 'g'); // longer than the field: the first 260 bytes, no terminator
    const auto mode = nwSetModeBody(2);
    const auto code = nwJobCodeBody("FM");
    const auto stop = nwStopJobBody({7, 9});
    const auto reply = nwResumeReplyBody({9, 7, 1, 0});
    const std::uint8_t message13[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The expected bodies: mode is one byte and 16 zeros; the job code is a 20-byte field; stop is
    // two u32; the game code is a 260-byte field, zero-filled when empty or null and cut to 260
    // bytes with no NUL when longer; message 13 copies its nine bytes; the status query has no
    // body.
    const struct {
        const char* name;
        std::function<void(tzICDNLocalClientLayer*)> send;
        std::string wire;
    } cases[] = {
        {"mode", [&](auto* layer) { layer->SendMode(mode.data()); },
         Frame(0x100, 0, "\x02" + std::string(16, '\0'))},
        {"job code", [&](auto* layer) { layer->SendJobCode(code.data()); }, Frame(0x100, 1, Field("FM", 20))},
        {"stop", [&](auto* layer) { layer->SendStopJob(stop.data()); },
         Frame(0x100, 3, LittleEndian32(7) + LittleEndian32(9))},
        {"game code", [&](auto* layer) { layer->SendGameCode("falmire"); },
         Frame(0x100, 12, Field("falmire", 260))},
        {"game code filling the field", [&](auto* layer) { layer->SendGameCode(fullCode.c_str()); },
         Frame(0x100, 12, std::string(260, 'g'))},
        {"empty game code", [&](auto* layer) { layer->SendGameCode(""); },
         Frame(0x100, 12, std::string(260, '\0'))},
        {"no game code", [&](auto* layer) { layer->SendGameCode(nullptr); },
         Frame(0x100, 12, std::string(260, '\0'))},
        {"message 13", [&](auto* layer) { layer->SendMessage13(message13); },
         Frame(0x100, 13, "\x01\x02\x03\x04\x05\x06\x07\x08\x09")},
        {"announce", [&](auto* layer) { layer->SendJobAnnounce(0x01020304); },
         Frame(0x100, 17, LittleEndian32(0x01020304))},
        // Engine job id first, then the job id, resume, apply to all.
        {"resume reply", [&](auto* layer) { layer->SendResumeReply(reply.data()); },
         Frame(0x100, 18, LittleEndian32(9) + LittleEndian32(7) + "\x01" + std::string(1, '\0'))},
        {"status query", [&](auto* layer) { layer->SendStatusQuery(); }, Frame(0x100, 22, "")},
    };
    // Each case starts from an empty send buffer, so a sender that writes nothing or writes twice
    // fails its own case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fake()->sent.clear();
        c.send(Layer());
        EXPECT_EQ(Fake()->sent, c.wire);
    }
    EXPECT_EQ(Frame(0x100, 22, "").size(), 16u); // an empty body travels with the length field 2
}

// Nothing of a job is sent when a file would not fit its fields or would leave its folder.
TEST_F(CDNLocalClientLayerTest, FilesThatDoNotFitOrLeaveTheirFolderAreRefused) {
    // 32767 bytes is the longest URL list accepted, and one byte more is refused.
    const std::string longestUrl(32767, 'u');
    const std::string tooLongUrl(32768, 'u');
    // The folder /dl/falmire/ is 12 bytes, so a 248-byte name makes a 260-byte path, which is
    // refused, while 247 makes 259, which is accepted.
    const std::string longName(250, 'n');
    const struct {
        const char* name;
        nwCDNJobFile file;
        tzResult result;
    } cases[] = {
        {"longest URL list", MakeFile("/dl/", "a.bin", longestUrl.c_str()), NW_S_OK},
        {"URL list past its u16 limit", MakeFile("/dl/", "a.bin", tooLongUrl.c_str()), NW_E_FAIL},
        {"no URL list", MakeFile("/dl/", "a.bin", nullptr), NW_E_FAIL},
        {"dot-dot name", MakeFile("/dl/", "..", "http://a/"), NW_E_FAIL},
        {"name with a separator", MakeFile("/dl/", "sub/a.bin", "http://a/"), NW_E_FAIL},
        {"name with a backslash", MakeFile("/dl/", "..\\a.bin", "http://a/"), NW_E_FAIL},
        {"name with a control character", MakeFile("/dl/", "a\n.bin", "http://a/"), NW_E_FAIL},
        {"empty name", MakeFile("/dl/", "", "http://a/"), NW_E_FAIL},
        {"relative folder", MakeFile("dl/", "a.bin", "http://a/"), NW_E_FAIL},
        {"folder climbing up", MakeFile("/dl/../etc/", "a.bin", "http://a/"), NW_E_FAIL},
        {"folder without its last slash", MakeFile("/dl", "a.bin", "http://a/"), NW_E_FAIL},
        {"path of 260 bytes", MakeFile("/dl/falmire/", longName.substr(0, 248).c_str(), "http://a/"),
         NW_E_FAIL},
        {"path of 259 bytes", MakeFile("/dl/falmire/", longName.substr(0, 247).c_str(), "http://a/"),
         NW_S_OK},
    };
    // The file message and the whole-job message must give the same answer for each file. A
    // refusal must leave nothing sent, while an accepted file leaves both sends in the buffer
    // cleared at the start of the case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fake()->sent.clear();
        EXPECT_EQ(Layer()->SendAddJobFile(&c.file), c.result);
        nwCDNJobHeader job;
        job.fileCount = 1;
        job.files = &c.file;
        EXPECT_EQ(Layer()->SendAddJob(&job), c.result);
        EXPECT_EQ(Fake()->sent.empty(), c.result != NW_S_OK);
    }
}

// ---- Received messages ----

TEST_F(CDNLocalClientLayerTest, EngineMessagesReachTheListenerWithTheirFields) {
    // These 16 bytes follow the bodies of the error, failure and network messages, and none of
    // their content reaches the call texts.
    const std::string trailer(16, '\x33');
    const struct {
        const char* name;
        std::string frame;
        std::string call;
    } cases[] = {
        {"job started",
         EngineFrame(4,
                     LittleEndian32(7) + LittleEndian32(9) + LittleEndian32(3) + LittleEndian64(0x100000000)),
         "started 7 9 files=3 bytes=4294967296"},
        {"job completed",
         EngineFrame(6, LittleEndian32(7) + LittleEndian32(9) + LittleEndian32(3) + LittleEndian32(2) +
                            LittleEndian32(1)),
         "completed 7 9 3 done=2 failed=1"},
        {"file completed",
         EngineFrame(7, LittleEndian32(7) + LittleEndian32(9) + std::string(33, 'x') +
                            Field("/dl/a.bin", 260) + "http://a/a.bin|http://b/a.bin" + '\0'),
         "file 7 9 /dl/a.bin http://a/a.bin|http://b/a.bin"},
        {"file completed with a reported path",
         EngineFrame(15, LittleEndian32(7) + LittleEndian32(9) + std::string(33, 'x') +
                             Field("/dl/a.bin", 260) + Field("shown/a.bin", 260) + "http://a/a.bin" + '\0'),
         "file-ex 7 9 /dl/a.bin shown/a.bin http://a/a.bin"},
        {"disk full",
         EngineFrame(8, LittleEndian32(7) + LittleEndian32(9) + "\x01" + "disk full" + '\0' + trailer),
         "error 7 9 type=1 disk full"},
        {"network lost", EngineFrame(9, trailer), "network-lost"},
        {"network restored", EngineFrame(10, trailer), "network-restored"},
        {"job failed", EngineFrame(11, LittleEndian32(7) + LittleEndian32(5) + "no server" + '\0' + trailer),
         "failed 7 5 no server"},
        {"resume question", EngineFrame(16, LittleEndian32(7)), "resume 7"},
        {"engine status", EngineFrame(22, LittleEndian16(0xFFFF)), "status 65535"},
        // A path that fills its whole field still ends inside it.
        {"path without a NUL in its field",
         EngineFrame(7, LittleEndian32(7) + LittleEndian32(9) + std::string(33, 'x') + std::string(260, 'p') +
                            "u" + '\0'),
         "file 7 9 " + std::string(259, 'p') + " u"},
    };
    // The started case shows its u64 byte count read whole as 4294967296, and the status case its
    // u16 read unsigned as 65535. A path field of 260 p bytes comes out as 259, with the last byte
    // giving way to the terminator.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = Calls().size();
        // Each frame is consumed whole and produces exactly one call.
        EXPECT_EQ(ArriveExactly(c.frame), static_cast<std::int32_t>(c.frame.size()));
        ASSERT_EQ(Calls().size(), before + 1);
        EXPECT_EQ(Calls().back(), c.call);
    }
    // No case closes the connection, not even the one whose path fills its field.
    EXPECT_EQ(Fake()->closeCount, 0);
}

TEST_F(CDNLocalClientLayerTest, ProgressHandsItsEntriesWithTextsInsideTheFrame) {
    // The body holds two entries: 64 head bytes, then 65 fixed bytes plus a.bin and its NUL, then
    // 65 fixed bytes plus b.bin and its NUL.
    const std::string body =
        ProgressHead(7, 2) + ProgressEntry(1000, 400, 70, "a.bin") + ProgressEntry(2000, 0, 0, "b.bin");
    // Captures the raw text and entry pointers during the callback, before the base listener makes
    // its copy, so they can be compared as addresses afterwards.
    struct Seen : RecordingEngineListener {
        std::vector<const char*> texts;
        const nwCDNJobProgressEntry* entries = nullptr;
        void OnCDNLocalClientJobProgress(const nwCDNJobProgress* record, void* context) override {
            entries = record->entries;
            for (std::int32_t i = 0; i < record->entryCount; ++i) {
                texts.push_back(record->entries[i].text);
            }
            RecordingEngineListener::OnCDNLocalClientJobProgress(record, context);
        }
    } seen;
    seen.expectedContext = &listenerContext_;
    Layer()->SetListener(&seen, &listenerContext_);

    const std::string frame = EngineFrame(5, body);
    ASSERT_EQ(ArriveExactly(frame), static_cast<std::int32_t>(frame.size()));
    ASSERT_EQ(seen.texts.size(), 2u);
    // The first text right after the head and the first entry's 65 fixed bytes, the second after the first
    // entry's text and its NUL.
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(seen.texts[0]), lastBlock_ + 14 + 64 + 65);
    EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(seen.texts[1]), lastBlock_ + 14 + 64 + 65 + 6 + 65);
    // The base listener's copy of the first progress call carries the head's values and both
    // entries.
    const test_support::ProgressCopy copy = seen.progress.values().at(0);
    EXPECT_EQ(copy.jobId, 7u);
    EXPECT_EQ(copy.engineJobId, 9u);
    EXPECT_EQ(copy.totalFiles, 3u);
    EXPECT_EQ(copy.filesDone, 1u);
    EXPECT_EQ(copy.totalBytes, 3000u);
    EXPECT_EQ(copy.bytesDone, 1200u);
    EXPECT_EQ(copy.jobSpeed, 500u);
    EXPECT_EQ(copy.elapsedSeconds, 12u);
    ASSERT_EQ(copy.entries.size(), 2u);
    EXPECT_EQ(copy.entries[0].totalBytes, 1000u);
    EXPECT_EQ(copy.entries[0].bytesDone, 400u);
    EXPECT_EQ(copy.entries[0].speed, 70u);
    EXPECT_EQ(copy.entries[1].text, "b.bin");

    // No entries: a null array.
    const nwCDNJobProgressEntry sentinel;
    // Set to a non-null sentinel first, so the null that follows can only have come from the
    // callback.
    seen.entries = &sentinel;
    ArriveExactly(EngineFrame(5, ProgressHead(7, 0)));
    EXPECT_EQ(seen.entries, nullptr);
}

// A message that does not hold its layout closes the connection; nothing past its body is read (the bytes
// lie at the end of a heap block of their exact size) and nothing after it is handled.
TEST_F(CDNLocalClientLayerTest, MalformedOrUnknownFramesCloseWithoutReadingPastTheBody) {
    // A good job-started frame, placed both before and after each bad frame.
    const std::string started =
        EngineFrame(4, LittleEndian32(7) + LittleEndian32(9) + LittleEndian32(1) + LittleEndian64(10));
    // Frames without padding, so that the body ends where the block does.
    const auto bare = [](std::uint16_t group, std::uint16_t msgId, const std::string& body) {
        return LittleEndian16(group) + LittleEndian16(msgId) + std::string(6, '\0') +
               LittleEndian32(static_cast<std::uint32_t>(body.size())) + body;
    };
    // Each bad body is checked against its layout. Job started needs 20 body bytes and gets 19,
    // and completion needs 20 and gets 16. The error body lacks its 16 trailing bytes, and the
    // failure text lacks its NUL. The progress cases claim more entries than fit, give a negative
    // count, cut the head to 63 bytes, or cut an entry at 68 bytes before its NUL. Resume needs 4
    // and gets 2, and status needs 2 and gets 1.
    const struct {
        const char* name;
        std::string frame;
    } cases[] = {
        {"job started cut short",
         bare(0x100, 4, LittleEndian32(7) + LittleEndian32(9) + LittleEndian32(1) + std::string(7, '\0'))},
        {"completion with four of its five values", bare(0x100, 6, std::string(16, '\0'))},
        {"file completed with a URL without a NUL",
         bare(0x100, 7,
              LittleEndian32(7) + LittleEndian32(9) + std::string(33, 'x') + Field("/dl/a", 260) + "http")},
        {"file completed cut inside its path",
         bare(0x100, 7, LittleEndian32(7) + LittleEndian32(9) + std::string(40, 'p'))},
        {"error without its 16 bytes",
         bare(0x100, 8, LittleEndian32(7) + LittleEndian32(9) + "\x01" + std::string("full\0", 5) + "short")},
        {"failure text without a NUL", bare(0x100, 11, LittleEndian32(7) + LittleEndian32(0) + "reason")},
        {"progress counting more entries than the body holds",
         bare(0x100, 5, ProgressHead(7, 1000) + ProgressEntry(1, 1, 1, "a"))},
        {"progress with a negative count", bare(0x100, 5, ProgressHead(7, -1))},
        {"progress head cut short", bare(0x100, 5, ProgressHead(7, 0).substr(0, 63))},
        {"progress entry text without a NUL",
         bare(0x100, 5, ProgressHead(7, 1) + ProgressEntry(1, 1, 1, "abc").substr(0, 68))},
        {"empty network notice", bare(0x100, 9, "")},
        {"resume question without a job id", bare(0x100, 16, "\x07\x00")},
        {"status without its value", bare(0x100, 22, "\x01")},
        {"unknown message id", bare(0x100, 99, LittleEndian32(7))},
        {"a sent message coming back", bare(0x100, 3, LittleEndian32(7) + LittleEndian32(9))},
        {"job started in the job group", bare(0x102, 4, started.substr(14, 20))},
        {"agent group", bare(0x300, 4, started.substr(14, 20))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh connection and listener, since each bad frame closes its
        // connection.
        tzSmartPtr other = FakeQoSContext::Make();
        FakeQoSContext* fake = FakeQoSContext::From(other);
        ASSERT_EQ(fake->PushLayer(CLSID_nwCCDNLocalClientLayer, 0), PLF_S_OK);
        RecordingEngineListener listener;
        static_cast<tzICDNLocalClientLayer*>(fake->GetTopLayer())->SetListener(&listener, nullptr);
        void* stack = nullptr;
        fake->GetTopLayer()->QueryInterface(IID_nwIQoSNetStack, &stack);

        // A good frame before the bad one is handled; one after it is not, though it came in the same read.
        const std::string bytes = started + c.frame + started;
        const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[bytes.size()]);
        std::memcpy(block.get(), bytes.data(), bytes.size());
        // badEnd marks where the bad frame ends, so the first read stops at its last byte.
        const std::uint32_t badEnd = static_cast<std::uint32_t>(started.size() + c.frame.size());
        auto* receiver = static_cast<nwIQoSNetStack*>(stack);
        // Offered up to the end of the bad frame first: a read past its body leaves the block.
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[badEnd]);
        std::memcpy(exact.get(), block.get(), badEnd);
        const std::int32_t consumed = receiver->OnReceive(exact.get(), badEnd);
        EXPECT_LT(consumed, 0);
        if (consumed < 0) {
            fake->Close(); // what the connection does with a negative answer
        }
        // Once closed, nothing more is handled.
        EXPECT_LE(receiver->OnReceive(block.get(), static_cast<std::uint32_t>(bytes.size())), 0);
        // Only the first good frame and the close reach the listener, whatever the bad frame was.
        EXPECT_THAT(listener.calls.values(), ElementsAre("started 7 9 files=1 bytes=10", "closed"));
    }
}

TEST_F(CDNLocalClientLayerTest, MessageSplitAcrossReadsIsHandledOnceWhole) {
    const std::string frame = EngineFrame(16, LittleEndian32(42));
    // Each single-byte read returns 0, and the layer tells nothing until the last byte completes
    // the frame.
    for (char byte : frame.substr(0, frame.size() - 1)) {
        EXPECT_EQ(Fake()->Arrive(std::string(1, byte)), 0);
    }
    EXPECT_THAT(Calls(), IsEmpty());
    Fake()->Arrive(frame.substr(frame.size() - 1));
    EXPECT_THAT(Calls(), ElementsAre("resume 42"));
    EXPECT_THAT(Fake()->unconsumed, IsEmpty());
}

TEST_F(CDNLocalClientLayerTest, ConnectionChangesReachTheListenerWithItsContext) {
    Fake()->Connected();
    Fake()->Event(QOSCTX_CONNECT_TIMEOUT);
    Fake()->Event(QOSCTX_IDLE_TIMEOUT); // nobody is told
    Fake()->Close();
    // Unlike the agent layer, an idle timeout produces no call here.
    EXPECT_THAT(Calls(), ElementsAre("connected", "connect-timeout", "closed"));
}

TEST_F(CDNLocalClientLayerTest, WithoutAListenerNothingIsTold) {
    // With a null listener, the connect, timeout, two messages in one read and close all run, and
    // nobody is told.
    Layer()->SetListener(nullptr, nullptr);
    Fake()->Connected();
    Fake()->Event(QOSCTX_CONNECT_TIMEOUT);
    Fake()->Arrive(EngineFrame(16, LittleEndian32(1)) + EngineFrame(22, LittleEndian16(1)));
    Fake()->Close();
    EXPECT_THAT(Calls(), IsEmpty());
}

TEST_F(CDNLocalClientLayerTest, AnswersOnlyForTheLayerInterface) {
    tzIUnknown* layer = Fake()->GetTopLayer();
    void* out = &listener_;
    // A class id is not answered: the call fails and leaves the output pointer untouched.
    EXPECT_EQ(layer->QueryInterface(CLSID_nwCCDNLocalClientLayer, &out), NW_E_FAIL);
    EXPECT_EQ(out, &listener_);
    // The stack interface is returned, and its OnConnected reaches the listener and returns true.
    ASSERT_EQ(layer->QueryInterface(IID_nwIQoSNetStack, &out), NW_S_OK);
    EXPECT_TRUE(static_cast<nwIQoSNetStack*>(out)->OnConnected());
    EXPECT_THAT(Calls(), ElementsAre("connected"));
}

} // namespace
