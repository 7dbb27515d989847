#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dorvu::audio::probe {

// The argument after the first occurrence of `name`; absent when it is the last argument.
std::optional<std::string> optionValue(const std::string& name, const std::vector<std::string>& args);
// A whole floating-point number, or nothing.
std::optional<double> parseNumber(const std::string& text);
// Optional sign then digits only.
std::optional<long long> parseWhole(const std::string& text);
// The value split at ",", empty pieces dropped, pieces that are not numbers dropped.
std::vector<double> optionNumbers(const std::string& name, const std::vector<std::string>& args);
bool hasFlag(const std::string& name, const std::vector<std::string>& args);
// A probe's --out folder holds recordings and transcripts: everything the probe makes from here
// on is the user's alone (folders 0700, files 0600), whatever the umask was.
void keepOutputPrivate();

// The exit status of a command line that cannot be run as given (sysexits' EX_USAGE).
inline constexpr int kUsageError = 64;
// The exit status of a probe that could not reach the sound server (EX_UNAVAILABLE).
inline constexpr int kUnavailable = 69;

// What a probe's option takes.
struct OptionSpec {
  enum class Kind { Flag, Text, Texts };
  std::string name;
  Kind kind = Kind::Flag;
  int values = 1;  // with Texts: how many follow the option
};
// Nothing when every argument is a known option with the values it takes; else what is wrong,
// in words for the user: an unknown option or a missing value. What a value means is the
// probe's to read.
std::optional<std::string> checkOptions(const std::vector<std::string>& args, const std::vector<OptionSpec>& known);

}  // namespace dorvu::audio::probe
