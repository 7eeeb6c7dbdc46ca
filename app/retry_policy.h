#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The kinds of failure that are retried, each with a counter of its own.
enum class RetryKind { LibraryStart, FileListCall, SkinCall, FileListDownload, SkinDownload, SizeCheck };
inline constexpr std::size_t kRetryKindCount = 6;

// How a failure of one kind is retried.
struct RetryRule {
    const char* question;      // asked with Retry and Cancel at every fifth failure of the kind
    bool stopDataDownload;     // the data download is stopped first
    bool finalize;             // the library is stopped, so that the next attempt starts it again
    std::uint32_t nextAttempt; // the dialog message that makes the next attempt
};

// The rule for `kind`.
const RetryRule& RetryRuleOf(RetryKind kind);

// The failure counters of the main dialog: each kind counts its own failures over the whole run, and the
// counters are never reset.
class RetryPolicy {
public:
    // Counts a failure of `kind`; true when the user is to be asked whether to go on (every fifth one).
    bool CountFailure(RetryKind kind);

private:
    std::array<int, kRetryKindCount> counters_{};
};
