#include "app/retry_policy.h"

#include "app/dialog_messages.h"
#include "app/texts.h"

#include <iterator>

namespace {

// In the order of RetryKind. A failed call of the library goes back to the library's start; a failed
// download or size check is only asked for again.
const RetryRule kRetryRules[] = {
    {kLibraryStartFailedText, false, true, WM_INIT_LIBRARY},
    {kFileListCallFailedText, true, true, WM_INIT_LIBRARY},
    {kSkinCallFailedText, true, true, WM_INIT_LIBRARY},
    {kFileListDownloadFailedText, false, false, WM_REQUEST_FILE_LIST},
    {kSkinDownloadFailedText, false, false, WM_REQUEST_SKIN},
    {kSizeCheckFailedText, false, false, WM_CHECK_SIZES},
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
