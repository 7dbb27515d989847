#include "modes/mode_names.h"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "ai/cleanup_mode.h"
#include "platform/unicode_text.h"

namespace dorvu {
namespace {
// Full Unicode case folding, so that "ÄLG" and "älg" (or "STRASSE" and "straße") are one name.
std::string lowered(const std::string& s) { return unicode::caseFolded(s); }

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Cuts at a character boundary so that a name never ends in half a UTF-8 sequence.
std::string firstCharacters(const std::string& s, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (count++ == n) return s.substr(0, i);
  }
  return s;
}
}  // namespace

ModeLimits::Decision ModeLimits::decision(const std::vector<CustomMode>& modes) {
  return modes.size() >= kCap ? Decision::Cap : Decision::Allowed;
}

std::optional<std::string> ModeNames::unique(const std::string& proposed,
                                             const std::vector<CustomMode>& among) {
  std::string line;
  for (char c : proposed) line += (c == '\n' || c == '\r') ? ' ' : c;
  size_t b = 0, e = line.size();
  while (b < e && isSpace(static_cast<unsigned char>(line[b]))) ++b;
  while (e > b && isSpace(static_cast<unsigned char>(line[e - 1]))) --e;
  std::string name = firstCharacters(line.substr(b, e - b), kMaxCharacters);
  while (!name.empty() && isSpace(static_cast<unsigned char>(name.back()))) name.pop_back();
  if (name.empty()) return std::nullopt;
  for (auto m : {ai::CleanupMode::Cleanup, ai::CleanupMode::Raw, ai::CleanupMode::Email,
                 ai::CleanupMode::AiPrompt, ai::CleanupMode::TranslateToEn,
                 ai::CleanupMode::TranslateToSv})
    if (lowered(ai::rawValue(m)) == lowered(name)) return std::nullopt;
  auto taken = [&](const std::string& n) {
    return std::any_of(among.begin(), among.end(),
                       [&](const CustomMode& x) { return lowered(x.name) == lowered(n); });
  };
  if (!taken(name)) return name;
  for (int i = 2;; ++i) {
    std::string candidate = name + " " + std::to_string(i);
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace dorvu
