#pragma once

#include <cstdint>

namespace sonvexa {

// IEEE 754 half precision, stored as its 16 bits. Conversion rounds to nearest, ties to even;
// overflow becomes infinity and NaN stays NaN.
std::uint16_t floatToHalf(float value);
float halfToFloat(std::uint16_t bits);

}  // namespace sonvexa
