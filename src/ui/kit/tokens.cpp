#include "ui/kit/tokens.h"

#include <QString>
#include <QTextBoundaryFinder>
#include <limits>
#include <string>

namespace dorvu::ui {

namespace {

// What stays at the ends: Unicode letters, marks and digits. A number sign and white space of any
// script (a no-break or ideographic space pasted with a colour) go; letters that are not hex
// digits stay, so the count below still sees them.
bool keepsAtEnd(char32_t c) { return QChar::isLetterOrNumber(c) || QChar::isMark(c); }

int hexValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// Characters as a reader sees them: a letter with its combining marks, or a flag, is one.
int characterCount(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int count = 0;
  while (finder.toNextBoundary() > 0) ++count;
  return count;
}

}  // namespace

Rgba colorFromHex(std::string_view text) {
  const std::u32string points = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdU32String();
  size_t begin = 0, end = points.size();
  while (begin < end && !keepsAtEnd(points[begin])) ++begin;
  while (end > begin && !keepsAtEnd(points[end - 1])) --end;
  const std::u32string_view trimmed = std::u32string_view(points).substr(begin, end - begin);

  // The longest run of hex digits at the start, after an optional 0x; saturates like a scanner.
  std::u32string_view digits = trimmed;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') && hexValue(digits[2]) >= 0) {
    digits.remove_prefix(2);
  }
  uint64_t value = 0;
  for (char32_t c : digits) {
    int v = hexValue(c);
    if (v < 0) break;
    if (value > (std::numeric_limits<uint64_t>::max() >> 4)) {
      value = std::numeric_limits<uint64_t>::max();
      break;
    }
    value = (value << 4) | static_cast<uint64_t>(v);
  }

  switch (characterCount(QString::fromStdU32String(std::u32string(trimmed)))) {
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
