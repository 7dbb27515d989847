#include "ui/kit/tokens.h"

#include <limits>

namespace dorvu::ui {

namespace {

// Bytes of a UTF-8 text outside ASCII belong to letters, marks or digits often enough that the
// trim keeps them; only ASCII punctuation and white space are cut from the ends.
bool keepsAtEnd(unsigned char c) {
  return c >= 0x80 || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

size_t characterCount(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

}  // namespace

Rgba colorFromHex(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && !keepsAtEnd(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && !keepsAtEnd(static_cast<unsigned char>(text[end - 1]))) --end;
  std::string_view trimmed = text.substr(begin, end - begin);

  // The longest run of hex digits at the start, after an optional 0x; saturates like a scanner.
  std::string_view digits = trimmed;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') && hexValue(digits[2]) >= 0) {
    digits.remove_prefix(2);
  }
  uint64_t value = 0;
  for (char c : digits) {
    int v = hexValue(c);
    if (v < 0) break;
    if (value > (std::numeric_limits<uint64_t>::max() >> 4)) {
      value = std::numeric_limits<uint64_t>::max();
      break;
    }
    value = (value << 4) | static_cast<uint64_t>(v);
  }

  switch (characterCount(trimmed)) {
    case 8:
      return Rgba{static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value),
                  static_cast<uint8_t>(value >> 24)};
    case 6:
      return Rgba{static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value),
                  255};
    default: return Rgba{0, 0, 0, 255};
  }
}

AdaptiveColor Swatch::voice(int number) {
  int index = number < 1 ? 0 : (number - 1) % static_cast<int>(voices.size());
  return voices[static_cast<size_t>(index)];
}

}  // namespace dorvu::ui
