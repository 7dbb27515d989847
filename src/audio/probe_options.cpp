#include "audio/probe_options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace dorvu::audio::probe {

std::optional<std::string> optionValue(const std::string& name,
                                       const std::vector<std::string>& args) {
  auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end() || it + 1 == args.end()) return std::nullopt;
  return *(it + 1);
}

std::optional<double> parseNumber(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno == ERANGE || std::isnan(v)) return std::nullopt;
  return v;
}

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

}  // namespace dorvu::audio::probe
