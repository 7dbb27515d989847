#include "platform/json_depth.h"

#include <algorithm>

namespace dorvu {

size_t jsonNestingDepth(std::span<const uint8_t> text) {
  size_t depth = 0, deepest = 0;
  bool inString = false, escaped = false;
  for (uint8_t b : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (b == '\\') escaped = true;
      else if (b == '"') inString = false;
    } else if (b == '"') {
      inString = true;
    } else if (b == '[' || b == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((b == ']' || b == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace dorvu
