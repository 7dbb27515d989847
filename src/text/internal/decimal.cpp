/*
 * Implements exact non-negative decimal arithmetic on strings of digits, avoiding the rounding of
 * binary floating point. A value is its digits read as a whole number and divided by ten to the
 * power of the scale, so 2.25 is "225" with scale 2. Parsing and arithmetic finish with
 * normalise(), and the comparison and conversion methods rely on that reduced form.
 */
#include "text/internal/decimal.h"

#include <algorithm>

namespace dorvu::text {

Decimal Decimal::fromInt(uint64_t v) {
  Decimal d;
  d.m_digits = std::to_string(v);
  return d;
}

// Needs at least one digit and allows one point: ".5" and "5." parse, while an empty text, ".", a
// sign or a second point gives nullopt.
std::optional<Decimal> Decimal::parse(std::string_view text) {
  Decimal d;
  d.m_digits.clear();
  bool point = false;
  bool digit = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      d.m_digits.push_back(c);
      digit = true;
      if (point) ++d.m_scale;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  if (!digit) return std::nullopt;
  d.normalise();
  return d;
}

// Trailing zeros go only while they are fractional, so "150" with scale 2 becomes "15" with scale
// 1, but a whole 150 keeps its zero. Zero ends up as "0" with scale 0.
void Decimal::normalise() {
  while (m_scale > 0 && m_digits.size() > 1 && m_digits.back() == '0') {
    m_digits.pop_back();
    --m_scale;
  }
  if (m_scale > 0 && m_digits == "0") m_scale = 0;
  const size_t first = m_digits.find_first_not_of('0');
  if (first == std::string::npos) {
    m_digits = "0";
    m_scale = 0;
  } else {
    m_digits.erase(0, first);
  }
}

Decimal Decimal::plus(const Decimal& other) const {
  std::string a = m_digits;
  std::string b = other.m_digits;
  const int scale = std::max(m_scale, other.m_scale);
  // Padding to a common scale lines up the points: 1.5 + 0.75 adds "150" and "75" to "225", scale
  // 2.
  a.append(static_cast<size_t>(scale - m_scale), '0');
  b.append(static_cast<size_t>(scale - other.m_scale), '0');
  std::string sum;
  int carry = 0;
  for (size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
    int d = carry;
    if (i < a.size()) d += a[a.size() - 1 - i] - '0';
    if (i < b.size()) d += b[b.size() - 1 - i] - '0';
    sum.push_back(static_cast<char>('0' + d % 10));
    carry = d / 10;
  }
  std::reverse(sum.begin(), sum.end());
  Decimal out;
  out.m_digits = sum;
  out.m_scale = scale;
  out.normalise();
  return out;
}

Decimal Decimal::timesPowerOfTen(int exponent) const {
  Decimal out = *this;
  // The scale is used up before zeros are appended: 1.5 with exponent 3 drops scale 1 and adds two
  // zeros, giving 1500. A negative exponent raises the scale instead.
  const int fromScale = std::min(exponent, out.m_scale);
  out.m_scale -= fromScale;
  if (!out.isZero()) out.m_digits.append(static_cast<size_t>(exponent - fromScale), '0');
  out.normalise();
  return out;
}

std::optional<uint64_t> Decimal::asInteger() const {
  // Eighteen digits always fit in 64 bits, so stoull cannot overflow.
  if (m_scale != 0 || m_digits.size() > 18) return std::nullopt;
  return std::stoull(m_digits);
}

bool Decimal::lessThan(uint64_t v) const {
  if (m_scale == 0) {
    const auto i = asInteger();
    return i && *i < v;
  }
  // Dropping the fraction is enough because v is whole: 2.5 < 3 since 2 < 3, and 2.5 < 2 fails
  // since 2 < 2 does.
  const std::string whole = m_digits.size() > static_cast<size_t>(m_scale)
                                ? m_digits.substr(0, m_digits.size() - static_cast<size_t>(m_scale))
                                : "0";
  if (whole.size() > 18) return false;
  return std::stoull(whole) < v;
}

std::string Decimal::text() const {
  if (m_scale == 0) return m_digits;
  std::string d = m_digits;
  // Leaves one zero before the point: "5" with scale 2 becomes "005" and then "0.05".
  if (d.size() <= static_cast<size_t>(m_scale)) d.insert(0, static_cast<size_t>(m_scale) - d.size() + 1, '0');
  d.insert(d.size() - static_cast<size_t>(m_scale), ".");
  return d;
}

}  // namespace dorvu::text
