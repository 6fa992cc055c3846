#pragma once
// Which sanitizer this test program was built with, for the few real-clock
// tests whose audio outcome cannot be judged under one.

namespace ovelith::test {

// ThreadSanitizer runs the audio threads several times slower than real
// time: a real-clock run under it checks for races, not for levels.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

} // namespace ovelith::test
