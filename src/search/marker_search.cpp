/*
 * Finds the next quote, space, quote by testing many positions at a time for the first two bytes
 * and reading the third only where those match. On x86 the finder is picked once at start-up: the
 * AVX2 loop takes 128 positions a round and hands what is left to the SSE2 loop, which takes 64
 * and leaves its tail to the scalar loop. Other platforms use the scalar loop alone.
 */
#include "search/marker_search.h"

#include "os/session.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include <cstdint>
#define MAPSCAN_X86 1
#endif

namespace mapscan {

namespace {

// Reads three bytes from q on, so the caller must know that q + 3 is within the size.
bool marker_at(const char* d, std::size_t q) {
  return d[q] == '"' && d[q + 1] == ' ' && d[q + 2] == '"';
}

// Candidates are where a quote is followed by a space: in binary data about
// one position in 64 KB, so whole blocks are passed over with a few vector
// compares and only candidates are looked at one by one.
std::size_t scalar_from(const char* d, std::size_t i, std::size_t size) {
  // Adding to i, not subtracting from size, keeps a size under 3 from wrapping round; it gives
  // size at once.
  for (; i + 3 <= size; ++i)
    if (marker_at(d, i)) return i;
  return size;
}

#if MAPSCAN_X86
// Bit j of the result: d[at + j] is a quote and d[at + j + 1] a space.
inline unsigned pairs16(const char* d, std::size_t at) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i space = _mm_set1_epi8(' ');
  __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + at));
  __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + at + 1));
  return static_cast<unsigned>(_mm_movemask_epi8(
      _mm_and_si128(_mm_cmpeq_epi8(a, quote), _mm_cmpeq_epi8(b, space))));
}

std::size_t find_sse2(const char* d, std::size_t i, std::size_t size) {
  while (i + 65 <= size) {
    // Each mask is widened before its shift, since a 32-bit value cannot be shifted by 32 or 48.
    // Bit 20 is position i + 20, bit 4 of the second vector.
    std::uint64_t m = std::uint64_t{pairs16(d, i)} |
                      std::uint64_t{pairs16(d, i + 16)} << 16 |
                      std::uint64_t{pairs16(d, i + 32)} << 32 |
                      std::uint64_t{pairs16(d, i + 48)} << 48;
    while (m) {
      std::size_t q = i + static_cast<std::size_t>(__builtin_ctzll(m));
      if (d[q + 2] == '"') return q;
      m &= m - 1;
    }
    i += 64;
  }
  return scalar_from(d, i, size);
}

// The target attribute allows AVX2 in the marked functions alone, so they may run only after the
// processor check in pick().
__attribute__((target("avx2"))) inline __m256i pairs32(const char* d,
                                                       std::size_t at) {
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i space = _mm256_set1_epi8(' ');
  __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + at));
  __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + at + 1));
  return _mm256_and_si256(_mm256_cmpeq_epi8(a, quote),
                          _mm256_cmpeq_epi8(b, space));
}

__attribute__((target("avx2"))) std::size_t find_avx2(const char* d,
                                                      std::size_t i,
                                                      std::size_t size) {
  while (i + 129 <= size) {
    __m256i p0 = pairs32(d, i), p1 = pairs32(d, i + 32),
            p2 = pairs32(d, i + 64), p3 = pairs32(d, i + 96);
    __m256i any =
        _mm256_or_si256(_mm256_or_si256(p0, p1), _mm256_or_si256(p2, p3));
    if (!_mm256_testz_si256(any, any)) {
      const __m256i parts[4] = {p0, p1, p2, p3};
      // Parts and bits go from low to high, so the lowest position wins: bit 5 of part 2 is i +
      // 69.
      for (int k = 0; k < 4; ++k) {
        auto m = static_cast<std::uint32_t>(_mm256_movemask_epi8(parts[k]));
        while (m) {
          std::size_t q = i + 32 * static_cast<std::size_t>(k) +
                          static_cast<std::size_t>(__builtin_ctz(m));
          if (d[q + 2] == '"') return q;
          m &= m - 1;
        }
      }
    }
    i += 128;
  }
  return find_sse2(d, i, size);
}

using Finder = std::size_t (*)(const char*, std::size_t, std::size_t);
Finder pick() { return processor_has_avx2() ? find_avx2 : find_sse2; }
const Finder finder = pick();
#endif

}  // namespace

std::size_t find_marker(const char* data, std::size_t from, std::size_t size) {
#if MAPSCAN_X86
  return finder(data, from, size);
#else
  return scalar_from(data, from, size);
#endif
}

}  // namespace mapscan
