#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dorvu {

// A UUID. Stored records write it as 36-character hyphenated upper-case text; it is read in
// either case.
struct Uuid {
  std::array<uint8_t, 16> bytes{};

  static Uuid random();  // version 4
  // Nothing unless the text is exactly 8-4-4-4-12 hexadecimal digits.
  static std::optional<Uuid> parse(std::string_view text);
  std::string uppercased() const;
  std::string str() const { return uppercased(); }

  auto operator<=>(const Uuid&) const = default;
};

}  // namespace dorvu

template <>
struct std::hash<dorvu::Uuid> {
  size_t operator()(const dorvu::Uuid& u) const noexcept {
    uint64_t a = 0, b = 0;
    for (int i = 0; i < 8; ++i) a = (a << 8) | u.bytes[i];
    for (int i = 8; i < 16; ++i) b = (b << 8) | u.bytes[i];
    return std::hash<uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
  }
};
