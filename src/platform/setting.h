#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// One setting: its stored name and its default, declared once and read and written through
// UserDefaults::get and UserDefaults::put. Declarations live in each area's "setting_keys.h"
// (namespace dorvu::settings), in the lowest area that uses the key.
//
//   inline constexpr Setting<std::string> kWhisperModel{"whisperModel", "revovuvavo"};
//   std::string model = defaults.get(settings::kWhisperModel);
//
// A key used by areas that do not link each other is declared in the highest area they all
// link. Lists and records are Setting<nlohmann::json>, bytes Setting<SettingBytes>; both have
// no default (null and empty). UserDefaults::value(setting) gives the raw stored value to
// callers that tell an absent key from one of another type.
namespace dorvu {

// Bytes, stored as {"data": "<base64>"} (UserDefaults::data).
using SettingBytes = std::vector<uint8_t>;

namespace detail {
struct NoDefault {};
// A string default is kept as a view so that declarations stay constant expressions.
template <class T>
struct SettingDefault {
  using type = T;
};
template <>
struct SettingDefault<std::string> {
  using type = std::string_view;
};
template <>
struct SettingDefault<nlohmann::json> {
  using type = NoDefault;
};
template <>
struct SettingDefault<SettingBytes> {
  using type = NoDefault;
};
}  // namespace detail

template <class T>
struct Setting {
  static_assert(std::is_same_v<T, bool> || std::is_same_v<T, int> || std::is_same_v<T, int64_t> ||
                    std::is_same_v<T, double> || std::is_same_v<T, std::string> || std::is_same_v<T, nlohmann::json> ||
                    std::is_same_v<T, SettingBytes>,
                "a setting holds a bool, an integer, a double, a string, JSON or bytes");
  using Value = T;

  // Always a literal, so name.data() is a C string too.
  std::string_view name;
  typename detail::SettingDefault<T>::type fallback{};

  T defaultValue() const {
    if constexpr (std::is_same_v<typename detail::SettingDefault<T>::type, detail::NoDefault>) return T();
    else return T(fallback);
  }
  std::string key() const { return std::string(name); }
};

}  // namespace dorvu
