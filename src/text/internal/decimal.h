#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorvu::text {

// Exact non-negative base-10 number. The number rules only add values and multiply by powers of
// ten, so a digit string with a scale is all they need; it never rounds and never overflows.
class Decimal {
 public:
  Decimal() = default;
  static Decimal fromInt(uint64_t v);
  // Digits with at most one full stop; none when anything else is present or no digit is.
  static std::optional<Decimal> parse(std::string_view text);

  Decimal plus(const Decimal& other) const;
  Decimal timesPowerOfTen(int exponent) const;  // exponent >= 0

  bool isZero() const { return m_digits == "0"; }
  bool isInteger() const { return m_scale == 0; }
  // The value when it is an integer that fits; none otherwise.
  std::optional<uint64_t> asInteger() const;
  bool lessThan(uint64_t v) const;
  // Plain notation: no grouping, no exponent, a full stop before fraction digits.
  std::string text() const;

 private:
  void normalise();
  std::string m_digits = "0";  // the value times 10^scale, without leading zeros
  int m_scale = 0;
};

}  // namespace dorvu::text
