/*
 * Computes a CRC-32 eight bytes at a step from tables built at compile time, then takes the rest
 * singly: 19 bytes are two steps and three single bytes.
 */
#include "primitives/checksum.h"

#include <array>

namespace mapscan {

namespace {
// Eight tables, for eight bytes a step (slicing-by-8): table[0] is the
// byte-wise one, table[k] that of a byte followed by k zero bytes.
constexpr std::array<std::array<std::uint32_t, 256>, 8> tables = [] {
  std::array<std::array<std::uint32_t, 256>, 8> t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][n] = c;
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (std::uint32_t n = 0; n < 256; ++n)
      t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
  return t;
}();

// Through unsigned char, so that byte 0xFF counts as 255 and is not sign-extended.
std::uint32_t byte_at(std::string_view b, std::size_t i) {
  return static_cast<unsigned char>(b[i]);
}
}  // namespace

std::uint32_t crc32(std::string_view bytes, std::uint32_t crc) {
  // Inverted here and again on return, which lets calls be chained: crc32("b", crc32("a")) equals
  // crc32("ab").
  crc = ~crc;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    const std::uint32_t lo =
        crc ^ (byte_at(bytes, i) | byte_at(bytes, i + 1) << 8 |
               byte_at(bytes, i + 2) << 16 | byte_at(bytes, i + 3) << 24);
    // The first byte has seven more after it in the step, hence table 7; the last has none, hence
    // table 0.
    crc = tables[7][lo & 0xFF] ^ tables[6][(lo >> 8) & 0xFF] ^
          tables[5][(lo >> 16) & 0xFF] ^ tables[4][lo >> 24] ^
          tables[3][byte_at(bytes, i + 4)] ^ tables[2][byte_at(bytes, i + 5)] ^
          tables[1][byte_at(bytes, i + 6)] ^ tables[0][byte_at(bytes, i + 7)];
  }
  for (; i < bytes.size(); ++i)
    crc = tables[0][(crc ^ byte_at(bytes, i)) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace mapscan
