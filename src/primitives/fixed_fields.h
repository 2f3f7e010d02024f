// Fixed-width little-endian fields, as the cache's file and the read tapes
// store them: put() appends one, get() reads one from bytes already checked
// to hold it, and FieldReader takes them from the front of bytes that are
// bad input, refusing any that runs past their end.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mapscan {

// The low `bytes` bytes of `v`.
inline void put(std::string& out, std::uint64_t v, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i)
    out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
template <std::unsigned_integral T>
void put(std::string& out, T v) {
  put(out, std::uint64_t{v}, sizeof(T));
}

// The field of `bytes` bytes at `at`, which `in` holds.
inline std::uint64_t get(std::string_view in, std::size_t at,
                         std::size_t bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < bytes; ++i)
    v |= std::uint64_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  return v;
}

// Takes fields from the front of `rest`; each take false, taking nothing,
// once too few bytes are left.
struct FieldReader {
  std::string_view rest;

  template <std::unsigned_integral T>
  bool get(T& v) {
    if (rest.size() < sizeof(T)) return false;
    v = static_cast<T>(mapscan::get(rest, 0, sizeof(T)));
    rest.remove_prefix(sizeof(T));
    return true;
  }
  // The next `n` bytes as they are.
  bool take(std::size_t n, std::string_view& bytes) {
    if (rest.size() < n) return false;
    bytes = rest.substr(0, n);
    rest.remove_prefix(n);
    return true;
  }
};

}  // namespace mapscan
