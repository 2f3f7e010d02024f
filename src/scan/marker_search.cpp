#include "scan/marker_search.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mapscan {

namespace {

bool marker_at(const char* d, std::size_t q) {
  return d[q] == '"' && d[q + 1] == ' ' && d[q + 2] == '"';
}

}  // namespace

std::size_t find_marker(const char* data, std::size_t from, std::size_t size) {
  std::size_t i = from;
#if defined(__SSE2__)
  // Test the two quotes of 32 positions at a time; the space only where both
  // quotes stand, which in binary data is about once in 64 KB.
  const __m128i quote = _mm_set1_epi8('"');
  auto quotes = [&](std::size_t at) {
    const auto* p = reinterpret_cast<const __m128i*>(data + at);
    __m128i a = _mm_loadu_si128(p);
    __m128i c =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 2));
    return static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(a, quote), _mm_cmpeq_epi8(c, quote))));
  };
  while (i + 34 <= size) {
    unsigned lo = quotes(i), hi = quotes(i + 16);
    unsigned m = lo | (hi << 16);
    while (m) {
      std::size_t q = i + static_cast<std::size_t>(__builtin_ctz(m));
      if (data[q + 1] == ' ') return q;
      m &= m - 1;
    }
    i += 32;
  }
#endif
  for (; i + 3 <= size; ++i)
    if (marker_at(data, i)) return i;
  return size;
}

}  // namespace mapscan
