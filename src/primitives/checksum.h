// CRC-32 (the polynomial of zip and PNG), to tell a file cut short or
// changed by a stray write from the one that was written. No defence
// against a file made on purpose to pass: whoever can write the user's
// files can write their map lists too.
#pragma once

#include <cstdint>
#include <string_view>

namespace mapscan {

// The checksum of `bytes`, going on from `crc`, the checksum of the bytes
// before them (0 for none).
std::uint32_t crc32(std::string_view bytes, std::uint32_t crc = 0);

}  // namespace mapscan
