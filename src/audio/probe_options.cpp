/*
 * Reads values out of a probe's argument list and checks that list against a table of known
 * options. The readers answer with nothing for a missing or malformed value and keep no state, so
 * their order is free. optionValue() returns the next argument even when that is itself an option;
 * checkOptions() is what refuses such a line.
 */
#include "audio/probe_options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace dorvu::audio::probe {

std::optional<std::string> optionValue(const std::string& name, const std::vector<std::string>& args) {
  auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  return *(it + 1);
}

// strtod skips leading blanks and stops at the first odd character, hence the checks on both ends:
// " 3" and "3x" are refused, as are "nan" and the overflowing "1e999".
std::optional<double> parseNumber(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno == ERANGE || std::isnan(v)) return std::nullopt;
  return v;
}

// With the digits checked first, only overflow is left for strtoll to report. A lone sign is
// refused.
std::optional<long long> parseWhole(const std::string& text) {
  size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (i >= text.size()) return std::nullopt;
  for (size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return std::nullopt;
  errno = 0;
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return v;
}

std::vector<double> optionNumbers(const std::string& name, const std::vector<std::string>& args) {
  std::vector<double> out;
  auto value = optionValue(name, args);
  if (!value) return out;
  size_t from = 0;
  // After a trailing comma `from` equals the size, which substr accepts: "1," gives 1 and a
  // dropped empty piece.
  while (from <= value->size()) {
    size_t comma = value->find(',', from);
    std::string piece = value->substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    if (auto n = parseNumber(piece)) out.push_back(*n);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  return out;
}

bool hasFlag(const std::string& name, const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), name) != args.end();
}

std::optional<std::string> checkOptions(const std::vector<std::string>& args, const std::vector<OptionSpec>& known) {
  using Kind = OptionSpec::Kind;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto spec = std::find_if(known.begin(), known.end(), [&](const OptionSpec& s) { return s.name == arg; });
    if (spec == known.end()) return "unknown option " + arg;
    if (spec->kind == Kind::Flag) continue;
    const int needed = spec->kind == Kind::Texts ? spec->values : 1;
    if (static_cast<int>(args.size() - i - 1) < needed)
      return arg + " needs " + (needed == 1 ? std::string("a value") : std::to_string(needed) + " values");
    // Only a leading "--" marks an option, so "-5" passes as a value.
    for (int k = 1; k <= needed; ++k)
      if (args[i + k].rfind("--", 0) == 0)
        return arg + " needs " + (needed == 1 ? std::string("a value") : std::to_string(needed) + " values") +
               ", not " + args[i + k];
    // Skips the values: with two of them, an option at 0 leads on to argument 3.
    i += static_cast<size_t>(needed);
  }
  return std::nullopt;
}

// The mask belongs to the whole process, so it covers files made by other threads too.
void keepOutputPrivate() { ::umask(077); }

}  // namespace dorvu::audio::probe
