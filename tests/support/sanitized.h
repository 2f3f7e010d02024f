// MAPSCAN_SANITIZED: the tests are built with AddressSanitizer or
// ThreadSanitizer, whose runtimes need more stack, memory and files than
// the program alone (tests under such limits leave them out).
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MAPSCAN_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MAPSCAN_SANITIZED 1
#endif
