#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dorvu::audio::probe {

// The argument after the first occurrence of `name`; absent when it is the last argument.
std::optional<std::string> optionValue(const std::string& name,
                                       const std::vector<std::string>& args);
// A whole floating-point number, or nothing.
std::optional<double> parseNumber(const std::string& text);
// Optional sign then digits only.
std::optional<long long> parseWhole(const std::string& text);
// The value split at ",", empty pieces dropped, pieces that are not numbers dropped.
std::vector<double> optionNumbers(const std::string& name, const std::vector<std::string>& args);
bool hasFlag(const std::string& name, const std::vector<std::string>& args);

}  // namespace dorvu::audio::probe
