// Whether this program is built with a sanitizer (AddressSanitizer or ThreadSanitizer). Tests
// whose cases all run the same code, and cost a sanitizer tree many times their processor time,
// run a slice of their cases there: the sanitizers look for memory and thread faults, which every
// case of such a table meets alike. The normal tree runs every case.
#pragma once

namespace platform::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizerTree = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizerTree = true;
#else
inline constexpr bool kSanitizerTree = false;
#endif
#else
inline constexpr bool kSanitizerTree = false;
#endif

}  // namespace platform::testing
