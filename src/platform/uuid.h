#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorvu {

// A random (version 4) UUID. Its text form is the 36-character upper-case 8-4-4-4-12 form in
// which stored records keep it; parsing also takes lower case.
class Uuid {
 public:
  Uuid() = default;  // all zero
  static Uuid random();
  static std::optional<Uuid> parse(std::string_view text);

  std::string str() const;
  const std::array<uint8_t, 16>& bytes() const { return m_bytes; }
  bool isNil() const;

  auto operator<=>(const Uuid&) const = default;

 private:
  std::array<uint8_t, 16> m_bytes{};
};

}  // namespace dorvu

template <>
struct std::hash<dorvu::Uuid> {
  size_t operator()(const dorvu::Uuid& u) const noexcept {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : u.bytes()) h = (h ^ b) * 1099511628211ull;
    return static_cast<size_t>(h);
  }
};
