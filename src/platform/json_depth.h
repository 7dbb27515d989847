#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace dorvu {

// The deepest nesting of arrays and objects in JSON text, brackets inside strings ignored.
// nlohmann parses iteratively but serialises and walks recursively: callers refuse text
// nested deeper than they can walk before parsing it.
size_t jsonNestingDepth(std::span<const uint8_t> text);

// Parses JSON text from outside (a server's answer, a file handed in) that must nest no deeper than
// `maxDepth`: deeper text, which the parse would build node by node and a walk recurse through,
// gives a discarded value without being parsed, as text that is not JSON does.
nlohmann::json parseUntrustedJson(std::string_view text, size_t maxDepth = 64);
nlohmann::json parseUntrustedJson(std::span<const uint8_t> bytes, size_t maxDepth = 64);

}  // namespace dorvu
