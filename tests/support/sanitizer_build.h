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

// True in a test program built with AddressSanitizer, which keeps freed memory aside for a while (its
// quarantine): a bound on a process's resident memory does not hold there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizerBuild = true;
#else
inline constexpr bool kAddressSanitizerBuild = false;
#endif
#else
inline constexpr bool kAddressSanitizerBuild = false;
#endif

} // namespace test_support
