/*
 * Tests CJob's reader methods against records filled with the byte kPattern in every position, so
 * a reader that writes nothing can be detected. Start and completion each sit in a single slot
 * that a read empties. Progress is copied on every read and stays in place. Errors form a queue:
 * GetErrorLength reports the head entry's text size, and PopError removes the head, copying its
 * text only when a length read came first.
 */
#include "hivemesh/engine/job.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {

// Records filled with a recognisable byte in place, to see whether a reader touched them.
constexpr unsigned char kPattern = 0x5A;

// Overwrites every byte of the record, padding included, with kPattern.
template <typename Record> void Fill(Record& record) {
    std::memset(static_cast<void*>(&record), kPattern, sizeof(record));
}

// True only when every byte of the record still holds kPattern.
template <typename Record> bool Untouched(const Record& record) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    return std::all_of(bytes, bytes + sizeof(record), [](unsigned char b) { return b == kPattern; });
}

class JobReadersTest : public testing::Test {
protected:
    JobReadersTest() { job_.SetState(JobState::Running); }

    CJob job_{0};
};

// With nothing stored, each reader leaves the caller's record exactly as it was.
TEST_F(JobReadersTest, EmptyReadersLeaveTheCallersRecords) {
    HIVEMESH_JOB_START start;
    HIVEMESH_FILE_DONE fileDone;
    HIVEMESH_JOB_COMPLETE complete;
    Fill(start);
    Fill(fileDone);
    Fill(complete);
    job_.TakeStart(&start);
    job_.PopFileDone(&fileDone);
    job_.TakeComplete(&complete);
    EXPECT_TRUE(Untouched(start));
    EXPECT_TRUE(Untouched(fileDone));
    EXPECT_TRUE(Untouched(complete));

    EXPECT_EQ(job_.GetErrorLength(), 0u);
    char text[8] = "keep";
    HIVEMESH_JOB_ERROR error{0, text};
    // On an empty queue, only the code is set, to HIVEMESH_JOBERR_NONE. The text pointer and the
    // buffer it points to are left unchanged.
    job_.PopError(&error);
    EXPECT_EQ(error.code, HIVEMESH_JOBERR_NONE);
    EXPECT_EQ(error.pszText, text);
    EXPECT_STREQ(text, "keep");
}

TEST_F(JobReadersTest, StartAndCompletionAreSingleSlotsTakenOnce) {
    job_.OnStart(1, 100);
    // A second OnStart overwrites the unread first one, so the read gives 2 files and 200 bytes.
    job_.OnStart(2, 200); // replaces the unread one
    HIVEMESH_JOB_START start{};
    job_.TakeStart(&start);
    EXPECT_EQ(start.totalFiles, 2u);
    EXPECT_EQ(start.cbTotal, 200u);
    HIVEMESH_JOB_START again;
    Fill(again);
    // The first TakeStart emptied the slot, so a second read writes nothing.
    job_.TakeStart(&again);
    EXPECT_TRUE(Untouched(again));

    job_.OnComplete(1, 0);
    HIVEMESH_JOB_COMPLETE complete{9, 9, 9};
    job_.TakeComplete(&complete);
    EXPECT_EQ(complete.doneFiles, 1u);
    HIVEMESH_JOB_COMPLETE completeAgain;
    Fill(completeAgain);
    job_.TakeComplete(&completeAgain);
    EXPECT_TRUE(Untouched(completeAgain));
}

TEST_F(JobReadersTest, ProgressIsCopiedWithItsFileNameCutAndTerminated) {
    HIVEMESH_JOB_PROGRESS progress{};
    progress.cbTotal = 5'000'000'000ULL;
    progress.cbDone = 4'000'000'000ULL;
    progress.fileSpeed = -1;
    // The file name has no terminator, yet each read yields 65 letters followed by a NUL.
    std::memset(progress.fileName, 'n', sizeof(progress.fileName)); // no NUL at all
    job_.SetProgress(&progress);

    // GetProgress does not consume the progress, so two reads give the same values.
    for (int read = 0; read < 2; ++read) { // not consumed
        HIVEMESH_JOB_PROGRESS out;
        Fill(out);
        job_.GetProgress(&out);
        EXPECT_EQ(out.cbTotal, 5'000'000'000ULL);
        EXPECT_EQ(out.cbDone, 4'000'000'000ULL);
        EXPECT_EQ(out.fileSpeed, -1);
        EXPECT_EQ(std::string(out.fileName), std::string(65, 'n'));
    }
}

TEST_F(JobReadersTest, ErrorTextCopyNeverExceedsTheReportedLength) {
    job_.AddError(HIVEMESH_JOBERR_DOWNLOAD_FAILED, "http://host/first.bin");
    job_.AddError(HIVEMESH_JOBERR_DOWNLOAD_FAILED, "http://host/second-and-much-longer-name.bin");
    job_.AddError(HIVEMESH_JOBERR_DOWNLOAD_FAILED, "http://host/third.bin");

    // Sized as told: the whole text, and not one byte past it.
    const std::uint32_t length = job_.GetErrorLength();
    ASSERT_EQ(length, std::strlen("http://host/first.bin") + 1);
    EXPECT_EQ(job_.GetErrorLength(), length); // reading the length removes nothing
    std::array<char, 64> buffer;
    buffer.fill('#');
    HIVEMESH_JOB_ERROR error{0, buffer.data()};
    job_.PopError(&error);
    EXPECT_STREQ(buffer.data(), "http://host/first.bin");
    // Byte 22 stays '#', so the copy wrote nothing past the reported length.
    EXPECT_EQ(buffer[length], '#');

    // The next read comes without a length read of its own, so the buffer's size is unknown: the entry is
    // taken and its longer text is not copied.
    buffer.fill('#');
    // With no length read in between, the entry is removed and its code is returned, but its text
    // is not copied.
    job_.PopError(&error);
    EXPECT_EQ(error.code, HIVEMESH_JOBERR_DOWNLOAD_FAILED);
    EXPECT_EQ(buffer[0], '#');
    // The head of the queue is now the third entry.
    EXPECT_EQ(job_.GetErrorLength(), std::strlen("http://host/third.bin") + 1);
}

TEST_F(JobReadersTest, NullTextBufferTakesTheEntryWithoutCopying) {
    job_.AddError(HIVEMESH_JOBERR_ENGINE_FAILED, "engine text");
    job_.GetErrorLength();
    HIVEMESH_JOB_ERROR error{0, nullptr};
    // A null text buffer still removes the entry and returns its code, which leaves the queue
    // empty.
    job_.PopError(&error);
    EXPECT_EQ(error.code, HIVEMESH_JOBERR_ENGINE_FAILED);
    EXPECT_EQ(job_.GetErrorLength(), 0u);
}

} // namespace
