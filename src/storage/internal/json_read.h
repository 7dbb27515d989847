#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/record_values.h"

// Readers for the stored JSON forms. They throw ReadFailure, which never leaves the storage
// library: every public decoder catches it and returns an error instead.
namespace dorvu::jsonread {

struct ReadFailure {
  std::string what;
};

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

[[noreturn]] inline void failRead(std::string what) { throw ReadFailure{std::move(what)}; }

inline const Json& required(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) failRead(std::string("missing key \"") + key + "\"");
  return *it;
}

// Nothing for a missing key or null.
inline const Json* optionalValue(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

inline void expectObject(const Json& v, const char* what) {
  if (!v.is_object()) failRead(std::string(what) + " is not an object");
}

inline std::string asString(const Json& v, const char* key) {
  if (!v.is_string()) failRead(std::string("\"") + key + "\" is not a string");
  return v.get<std::string>();
}

inline double asDouble(const Json& v, const char* key) {
  if (!v.is_number()) failRead(std::string("\"") + key + "\" is not a number");
  return v.get<double>();
}

inline float asFloat(const Json& v, const char* key) { return static_cast<float>(asDouble(v, key)); }

inline int64_t asInt(const Json& v, const char* key) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
      failRead(std::string("\"") + key + "\" does not fit 64 bits");
    return v.get<int64_t>();
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // A whole number written with a zero fraction (3.0) still reads as that number.
    if (std::isfinite(d) && std::trunc(d) == d && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)
      return static_cast<int64_t>(d);
  }
  failRead(std::string("\"") + key + "\" is not a whole number");
}

inline bool asBool(const Json& v, const char* key) {
  if (!v.is_boolean()) failRead(std::string("\"") + key + "\" is not a Boolean");
  return v.get<bool>();
}

inline Uuid asUuid(const Json& v, const char* key) {
  auto u = Uuid::parse(asString(v, key));
  if (!u) failRead(std::string("\"") + key + "\" is not a UUID");
  return *u;
}

inline Date asDate(const Json& v, const char* key) { return Date{asDouble(v, key)}; }

inline std::vector<std::string> asStringList(const Json& v, const char* key) {
  if (!v.is_array()) failRead(std::string("\"") + key + "\" is not an array");
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(asString(e, key));
  return out;
}

// A float written with the fewest digits that read back as the same float, so that stored
// confidences stay short: 0.9f is written as 0.9, not 0.8999999761581421.
double floatForJson(float f);

std::string base64Encode(const std::vector<uint8_t>& bytes);
std::optional<std::vector<uint8_t>> base64Decode(const std::string& text);

// True when every number in the document is finite (the writer refuses the others).
bool allNumbersFinite(const OJson& j);

}  // namespace dorvu::jsonread
