#pragma once

namespace test_support {

// True in a test program built with ThreadSanitizer. A stress test runs fewer rounds there: the sanitizer
// reports an unsynchronised pair of accesses in any round that makes both, whether or not that round's
// timing turned it into a crash, so the rounds that a plain build needs to meet the bad timing by chance
// only cost time.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kThreadSanitizerBuild = true;
#else
inline constexpr bool kThreadSanitizerBuild = false;
#endif
#else
inline constexpr bool kThreadSanitizerBuild = false;
#endif

} // namespace test_support
