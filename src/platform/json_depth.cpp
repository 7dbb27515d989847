/*
 * Measures how deep JSON text nests in one pass over its bytes, so that text past the limit is
 * turned away before nlohmann builds a node.
 */
#include "platform/json_depth.h"

#include <algorithm>

namespace dorvu {

size_t jsonNestingDepth(std::span<const uint8_t> text) {
  size_t depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (uint8_t b : text) {
    if (inString) {
      // The byte after a backslash is passed over whatever it is: in "a\"[" the escaped quote
      // leaves the string open and the bracket uncounted.
      if (escaped) escaped = false;
      else if (b == '\\') escaped = true;
      else if (b == '"') inString = false;
    } else if (b == '"') {
      inString = true;
    } else if (b == '[' || b == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((b == ']' || b == '}') && depth > 0) {
      // A closer with nothing open is ignored, since size_t would wrap below zero.
      --depth;
    }
  }
  return deepest;
}

nlohmann::json parseUntrustedJson(std::string_view text, size_t maxDepth) {
  if (jsonNestingDepth(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())) > maxDepth)
    return nlohmann::json(nlohmann::json::value_t::discarded);
  return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

nlohmann::json parseUntrustedJson(std::span<const uint8_t> bytes, size_t maxDepth) {
  return parseUntrustedJson(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), maxDepth);
}

}  // namespace dorvu
