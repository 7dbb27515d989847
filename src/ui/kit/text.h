#pragma once

#include <string>
#include <string_view>
#include <vector>

// Small text helpers of the kit. Characters are counted as code points.
namespace dorvu::ui {

size_t characterCount(std::string_view text);
// The first `count` characters.
std::string_view characterPrefix(std::string_view text, size_t count);
std::string_view trimmed(std::string_view text, std::string_view set = " \t");
std::string lowered(std::string_view text);

}  // namespace dorvu::ui
