// Time codes (fields at Halbbildrate per second) and small text helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kel {

// The n-th run of decimal digits of text (n from 1); 0 when there is none,
// when n < 1, or when the run's value exceeds 2147483647.
int32_t str2i(std::string_view text, int32_t n);

// A byte as two uppercase hex digits.
std::string Byte2Hex(uint8_t b);

}  // namespace kel
