#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace dorvu::dictionary {

// A property-list value. Dictionaries keep their keys as text; non-text keys make the whole
// list unreadable for our purposes, since the import only reads text-keyed dictionaries.
struct PlistValue {
  using Array = std::vector<PlistValue>;
  using Dict = std::vector<std::pair<std::string, PlistValue>>;
  std::variant<std::monostate, std::string, int64_t, double, bool, std::vector<uint8_t>, Array, Dict> v;

  const std::string* asString() const { return std::get_if<std::string>(&v); }
  const Array* asArray() const { return std::get_if<Array>(&v); }
  const Dict* asDict() const { return std::get_if<Dict>(&v); }
  const PlistValue* find(const std::string& key) const;
};

// Reads the binary ("bplist00"), XML and old-style text forms. Nothing for anything else,
// including damaged, truncated or hostile input (every offset, count and depth is checked).
std::optional<PlistValue> readPropertyList(std::span<const uint8_t> bytes);

std::optional<PlistValue> readBinaryPropertyList(std::span<const uint8_t> bytes);
std::optional<PlistValue> readXmlPropertyList(std::string_view text);
std::optional<PlistValue> readTextPropertyList(std::string_view text);

}  // namespace dorvu::dictionary
