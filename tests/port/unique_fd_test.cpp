/*
 * Checks that UniqueFd closes the descriptor it holds once its ownership ends, whether that is by
 * destruction, reset, move or release. A table of cases runs one after another, and each case gets
 * a fresh pipe. Each case's lambda builds and drops owners. The loop then compares which pipe end
 * is still open with the case's expectation and closes whatever stayed open, so that no descriptor
 * carries over into the next case.
 */
#include "port/unique_fd.h"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using port::UniqueFd;

// A descriptor counts as open when F_GETFD succeeds on it. Negative numbers are rejected before
// the call, so the -1 an empty owner reports reads as closed.
bool isOpen(int fd) {
    return fd >= 0 && fcntl(fd, F_GETFD) != -1;
}

struct OwnerCase {
    const char* name;
    // Hands the two ends of a fresh pipe to owners and lets the owners go; the test closes what stays open.
    std::function<void(int first, int second)> act;
    // What isOpen is expected to report for each pipe end after act has returned and every owner
    // made inside it has been destroyed.
    bool firstOpenAfter;
    bool secondOpenAfter;
};

TEST(UniqueFd, EachDescriptorIsClosedOnceByWhoeverHoldsItLast) {
    const OwnerCase cases[] = {
        {"the owner goes away",
         [](int first, int) {
             UniqueFd owner(first);
             EXPECT_TRUE(owner.valid());
             EXPECT_EQ(owner.get(), first);
         },
         false, true},
        {"released: given up open, the owner holds none",
         [](int first, int) {
             UniqueFd owner(first);
             EXPECT_EQ(owner.release(), first);
             EXPECT_FALSE(owner.valid());
             EXPECT_EQ(owner.get(), -1);
         },
         true, true},
        {"reset to another descriptor closes the old one",
         [](int first, int second) {
             UniqueFd owner(first);
             owner.reset(second);
             EXPECT_FALSE(isOpen(first));
             EXPECT_EQ(owner.get(), second);
         },
         false, false},
        {"reset to none",
         [](int first, int) {
             UniqueFd owner(first);
             owner.reset();
             EXPECT_FALSE(owner.valid());
         },
         false, true},
        {"moved into a new owner",
         [](int first, int) {
             UniqueFd from(first);
             UniqueFd to(std::move(from));
             EXPECT_FALSE(from.valid());
             EXPECT_EQ(to.get(), first);
         },
         false, true},
        {"moved over an owner that held another",
         [](int first, int second) {
             UniqueFd from(first);
             UniqueFd to(second);
             to = std::move(from);
             EXPECT_FALSE(isOpen(second));
             EXPECT_FALSE(from.valid());
             EXPECT_EQ(to.get(), first);
         },
         false, false},
        {"an empty owner closes nothing",
         [](int, int) {
             UniqueFd empty;
             EXPECT_FALSE(empty.valid());
             UniqueFd alsoEmpty(std::move(empty));
         },
         true, true},
    };
    // A pipe made per case means every expectation refers to descriptors opened for that case.
    // Numbers freed by the previous case may come back, and that does no harm because its ends
    // were all closed first.
    for (const OwnerCase& c : cases) {
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0) << c.name;
        c.act(ends[0], ends[1]);
        EXPECT_EQ(isOpen(ends[0]), c.firstOpenAfter) << c.name;
        EXPECT_EQ(isOpen(ends[1]), c.secondOpenAfter) << c.name;
        for (const int fd : {ends[0], ends[1]}) {
            if (isOpen(fd)) {
                close(fd);
            }
        }
    }
}

} // namespace
