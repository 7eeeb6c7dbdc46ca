#include "app/dialog_messages.h"
#include "app/retry_policy.h"

#include <gmock/gmock.h>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace app_test {
namespace {

using testing::ElementsAreArray;

// Failures in the order they happen, given as runs of one kind.
std::vector<RetryKind> Failures(std::initializer_list<std::pair<RetryKind, int>> runs) {
    std::vector<RetryKind> failures;
    for (const auto& [kind, count] : runs)
        failures.insert(failures.end(), static_cast<std::size_t>(count), kind);
    return failures;
}

// Every fifth failure of a kind asks; each kind counts its own failures over the whole run, also after
// it asked, and the other kinds' failures in between change nothing.
TEST(RetryRules, EveryFifthFailureOfAKindAsks) {
    struct Case {
        const char* name;
        std::vector<RetryKind> failures;
        std::vector<int> asking; // the failures that ask, counted from 1
    };
    const Case cases[] = {
        {"four silent", Failures({{RetryKind::LibraryStart, 4}}), {}},
        {"the fifth asks", Failures({{RetryKind::LibraryStart, 5}}), {5}},
        {"counts on after asking", Failures({{RetryKind::SizeCheck, 11}}), {5, 10}},
        {"four of every kind ask nothing",
         Failures({{RetryKind::LibraryStart, 4},
                   {RetryKind::FileListCall, 4},
                   {RetryKind::SkinCall, 4},
                   {RetryKind::FileListDownload, 4},
                   {RetryKind::SkinDownload, 4},
                   {RetryKind::SizeCheck, 4}}),
         {}},
        {"kinds count apart",
         Failures({{RetryKind::FileListDownload, 3},
                   {RetryKind::SkinDownload, 5},
                   {RetryKind::FileListDownload, 2}}),
         {8, 10}},
        {"another kind between does not reset",
         Failures({{RetryKind::SkinCall, 4}, {RetryKind::FileListCall, 1}, {RetryKind::SkinCall, 1}}),
         {6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RetryPolicy policy;
        std::vector<int> asking;
        for (std::size_t i = 0; i < c.failures.size(); ++i) {
            if (policy.CountFailure(c.failures[i]))
                asking.push_back(static_cast<int>(i + 1));
        }
        EXPECT_THAT(asking, ElementsAreArray(c.asking));
    }
}

// A failed call of the library goes back to the library's start (the data download stopped first); a
// failed download or size check is asked for again.
TEST(RetryRules, EachKindAsksItsQuestionAndMakesItsNextAttempt) {
    struct Case {
        RetryKind kind;
        std::string question;
        bool stopDataDownload;
        bool finalize;
        std::uint32_t nextAttempt;
    };
    const Case cases[] = {
        {RetryKind::LibraryStart, "HivemeshLib 초기화 실패.", false, true, WM_INIT_LIBRARY},
        {RetryKind::FileListCall, "HivemeshLib가 초기화되지 않아 파일 목록을 다운로드 할 수 없습니다.", true,
         true, WM_INIT_LIBRARY},
        {RetryKind::SkinCall, "HivemeshLib가 초기화되지 않아 스킨 파일을 다운로드 할 수 없습니다.", true,
         true, WM_INIT_LIBRARY},
        {RetryKind::FileListDownload, "파일 목록 다운로드에 실패하였습니다.", false, false,
         WM_REQUEST_FILE_LIST},
        {RetryKind::SkinDownload, "스킨 파일 다운로드에 실패하였습니다.", false, false, WM_REQUEST_SKIN},
        {RetryKind::SizeCheck, "다운로드 할 파일들의 크기 확인에 실패하였습니다.", false, false,
         WM_CHECK_SIZES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        const RetryRule& rule = RetryRuleOf(c.kind);
        EXPECT_EQ(rule.question, c.question);
        EXPECT_EQ(rule.stopDataDownload, c.stopDataDownload);
        EXPECT_EQ(rule.finalize, c.finalize);
        EXPECT_EQ(rule.nextAttempt, c.nextAttempt);
    }
}

} // namespace
} // namespace app_test
