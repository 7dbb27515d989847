#pragma once
// Digits in Chinese text written as Chinese number words: dates, clock times, money,
// percentages, fractions, decimals and integers.
#include <cstdint>
#include <string>
#include <string_view>

namespace sonvexa::tts::MandarinNumberNormalizer {

std::string normalize(std::string_view text);
std::string readInteger(int64_t value);
std::string readDigits(std::string_view digits);
std::string readDecimal(std::string_view text);

}  // namespace sonvexa::tts::MandarinNumberNormalizer
