// The hot loop of the scan: finding the quote, space, quote that sits
// between every key and its value in entity text.
#pragma once

#include <cstddef>

namespace mapscan {

// First q >= from with data[q..q+3) == `" "`, or size when there is none.
std::size_t find_marker(const char* data, std::size_t from, std::size_t size);

}  // namespace mapscan
