#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

// One setting: its stored name and its default, declared once and read and written through
// UserDefaults::get and UserDefaults::put. Declarations live in each area's "setting_keys.h"
// (namespace dorvu::settings), in the lowest area that uses the key.
//
//   inline constexpr Setting<std::string> kWhisperModel{"whisperModel", "revovuvavo"};
//   std::string model = defaults.get(settings::kWhisperModel);
namespace dorvu {

namespace detail {
// A string default is kept as a view so that declarations stay constant expressions.
template <class T>
struct SettingDefault {
  using type = T;
};
template <>
struct SettingDefault<std::string> {
  using type = std::string_view;
};
}  // namespace detail

template <class T>
struct Setting {
  static_assert(std::is_same_v<T, bool> || std::is_same_v<T, int> || std::is_same_v<T, int64_t> ||
                    std::is_same_v<T, double> || std::is_same_v<T, std::string>,
                "a setting holds a bool, an integer, a double or a string");
  using Value = T;

  std::string_view name;
  typename detail::SettingDefault<T>::type fallback{};

  T defaultValue() const { return T(fallback); }
  std::string key() const { return std::string(name); }
};

}  // namespace dorvu
