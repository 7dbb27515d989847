#pragma once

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

}  // namespace dorvu::test
