#pragma once

#include <string>
#include <string_view>

namespace dorvu {

// Decodes the code point at byte `i` and moves `i` past it. A malformed or cut-off sequence
// gives U+FFFD and moves one byte, so every byte of damaged text is passed exactly once.
char32_t decodeUtf8(std::string_view s, size_t& i);
void appendUtf8(std::string& out, char32_t c);

}  // namespace dorvu
