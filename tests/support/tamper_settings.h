#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/user_defaults.h"
#include "support/tamper.h"

namespace dorvu::test {

// What a setting that holds bytes ({"data": "<base64>"}) may be found holding instead, after an
// edit by hand or another version: read as bytes, each is nothing at all.
inline std::vector<std::pair<const char*, nlohmann::json>> notDataValues() {
  return {{"a number", 42},
          {"text", "[]"},
          {"data that is not base64", {{"data", "@@@@"}}},
          {"data beside another field", {{"data", "AAAA"}, {"more", 1}}},
          {"a list", nlohmann::json::array({1, 2})}};
}

// The keys a store set `key`'s unreadable values aside under.
inline std::vector<std::string> setAsideKeys(const UserDefaults& d, const std::string& key) {
  std::vector<std::string> out;
  for (const auto& k : d.keys())
    if (k.starts_with(key + ".unreadable-")) out.push_back(k);
  return out;
}

// The set-aside copy of a value that was not bytes holds the value's JSON text.
inline std::vector<uint8_t> jsonTextBytes(const nlohmann::json& v) {
  const std::string text = v.dump();
  return {text.begin(), text.end()};
}

// One damaged form of a setting that holds bytes: stored as `bytes` when it has them, else as
// `value` itself; `kept` is what its set-aside copy must hold.
struct DamagedSetting {
  std::string name;
  std::optional<std::vector<uint8_t>> bytes;
  nlohmann::json value;
  std::vector<uint8_t> kept;
};

// Every form a setting holding `good` may be found in: its bytes damaged, or another value.
inline std::vector<DamagedSetting> damagedSettings(const std::vector<uint8_t>& good) {
  std::vector<DamagedSetting> cases;
  for (const Damage d : bytesDamages()) {
    const auto damaged = damagedBytes(good, d);
    cases.push_back({damageName(d), damaged, {}, damaged});
  }
  for (const auto& [name, value] : notDataValues()) cases.push_back({name, std::nullopt, value, jsonTextBytes(value)});
  return cases;
}

// Stores a damaged form under `key`.
inline void store(UserDefaults& d, const std::string& key, const DamagedSetting& c) {
  if (c.bytes) d.setData(key, *c.bytes);
  else d.set(key, c.value);
}

}  // namespace dorvu::test
