#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dorvu {

// The deepest nesting of arrays and objects in JSON text, brackets inside strings ignored.
// nlohmann parses iteratively but serialises and walks recursively: callers refuse text
// nested deeper than they can walk before parsing it.
size_t jsonNestingDepth(std::span<const uint8_t> text);

}  // namespace dorvu
