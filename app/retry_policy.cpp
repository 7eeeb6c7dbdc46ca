#include "app/retry_policy.h"

#include "app/dialog_messages.h"

#include <iterator>

namespace {

// In the order of RetryKind. A failed call of the library goes back to the library's start; a failed
// download or size check is only asked for again.
const RetryRule kRetryRules[] = {
    {"HivemeshLib 초기화 실패.", false, true, WM_INIT_LIBRARY},
    {"HivemeshLib가 초기화되지 않아 파일 목록을 다운로드 할 수 없습니다.", true, true, WM_INIT_LIBRARY},
    {"HivemeshLib가 초기화되지 않아 스킨 파일을 다운로드 할 수 없습니다.", true, true, WM_INIT_LIBRARY},
    {"파일 목록 다운로드에 실패하였습니다.", false, false, WM_REQUEST_FILE_LIST},
    {"스킨 파일 다운로드에 실패하였습니다.", false, false, WM_REQUEST_SKIN},
    {"다운로드 할 파일들의 크기 확인에 실패하였습니다.", false, false, WM_CHECK_SIZES},
};

static_assert(std::size(kRetryRules) == kRetryKindCount);

constexpr int kFailuresPerQuestion = 5;

} // namespace

const RetryRule& RetryRuleOf(RetryKind kind) {
    return kRetryRules[static_cast<std::size_t>(kind)];
}

bool RetryPolicy::CountFailure(RetryKind kind) {
    int& counter = counters_[static_cast<std::size_t>(kind)];
    ++counter;
    return counter % kFailuresPerQuestion == 0;
}
