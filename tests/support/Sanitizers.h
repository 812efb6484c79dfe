// Which sanitizer a test binary was built with, for the few tests whose figures a sanitizer
// changes by design: ThreadSanitizer runs the program several times slower and keeps shadow
// memory beside every page it touches.
#pragma once

#if defined(__SANITIZE_THREAD__)
constexpr bool kUnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif
#else
constexpr bool kUnderThreadSanitizer = false;
#endif
