/*
 * Decides whether another custom mode fits under the cap, which name a mode gets and how much of a
 * description is kept. A proposed name is flattened to one line, trimmed and cut, then compared
 * case-folded with the built-in modes, where a match refuses it, and with the other custom modes,
 * where a match only adds a number. Names are cut by characters, while descriptions are measured
 * in Unicode scalars. No state is kept: the caller passes in the current modes.
 */
#include "modes/mode_names.h"

#include <algorithm>
#include <unordered_set>

#include "ai/cleanup_mode.h"
#include "platform/interface_text.h"
#include "platform/unicode_text.h"

namespace dorvu {
namespace {

// A mode missing from this list would have its name accepted for a custom mode.
constexpr ai::CleanupMode kBuiltIns[] = {ai::CleanupMode::Cleanup,       ai::CleanupMode::Raw,
                                         ai::CleanupMode::Email,         ai::CleanupMode::AiPrompt,
                                         ai::CleanupMode::TranslateToEn, ai::CleanupMode::TranslateToSv};

// Spaces and tabs only: line breaks were joined into spaces before.
std::string trimSpaces(std::string_view s) { return unicode::trimSpacesTabs(s); }

std::string folded(std::string_view s) { return unicode::caseFolded(s); }

}  // namespace

ModeLimits::Decision ModeLimits::decision(const std::vector<CustomMode>& modes) {
  return modes.size() >= kCap ? Decision::Cap : Decision::Allowed;
}

std::string ModeLimits::capMessage() {
  // The text spells out 50 itself, so it has to change together with kCap.
  return i18nc("Custom modes: message when the mode limit is reached",
               "You have 50 modes, the most Dorvu keeps. Delete one to add another.");
}

ModeNameCheck checkedModeName(std::string_view proposed, const std::vector<CustomMode>& among,
                              const std::optional<Uuid>& excluding) {
  // One line: the pieces between line breaks joined with single spaces.
  std::string line;
  bool inBreak = false;
  for (size_t i = 0; i < proposed.size();) {
    // decode moves i past the character, so its start is kept for copying the original bytes.
    const size_t at = i;
    const char32_t c = unicode::decode(proposed, i);
    if (unicode::isLineBreak(c)) {
      // "\r\n" is one break.
      if (!(inBreak && c == U'\n' && at > 0 && proposed[at - 1] == '\r')) line += ' ';
      inBreak = true;
      continue;
    }
    inBreak = false;
    line.append(proposed.substr(at, i - at));
  }
  // Trimmed first so that outer spaces use up none of the 40 characters, and again because the cut
  // can land just after a space.
  std::string name = trimSpaces(unicode::prefixCharacters(trimSpaces(line), ModeNames::kMaxCharacters));
  if (name.empty()) return ModeNameCheck::empty();
  const std::string key = folded(name);
  for (auto m : kBuiltIns) {
    if (folded(ai::rawValue(m)) == key || folded(ai::displayName(m)) == key)
      return ModeNameCheck::refused(i18nc("Custom modes: a name that is taken by a built-in mode",
                                          "%1 is a built-in mode. Try another name.", ai::displayName(m)));
  }
  std::unordered_set<std::string> taken;
  // Without the exclusion, saving "Notes" under its own name would turn it into "Notes 2".
  for (const auto& m : among)
    if (!excluding || m.id != *excluding) taken.insert(folded(m.name));
  if (!taken.count(key)) return ModeNameCheck::accepted(name);
  for (int n = 2;; ++n) {
    const std::string suffix = " " + std::to_string(n);
    // The suffix is ASCII, so its bytes equal its characters: " 2" leaves room for 38, " 10" for
    // 37, and the result stays within 40.
    const size_t room = ModeNames::kMaxCharacters - suffix.size();
    std::string candidate = trimSpaces(unicode::prefixCharacters(name, room)) + suffix;
    if (!taken.count(folded(candidate))) return ModeNameCheck::accepted(candidate);
  }
}

std::optional<std::string> ModeNames::unique(const std::string& proposed, const std::vector<CustomMode>& among) {
  auto check = checkedModeName(proposed, among, std::nullopt);
  if (check.outcome != ModeNameCheck::Outcome::Accepted) return std::nullopt;
  return check.name;
}

size_t scalarCount(std::string_view text) { return unicode::toUtf32(text).size(); }

std::pair<std::string, bool> limitedDescription(std::string_view description) {
  if (scalarCount(description) <= kDescriptionLimit) return {std::string(description), false};
  // Whole user-perceived characters, for as long as the scalars stay within the limit.
  const auto bounds = unicode::graphemeBoundaries(description);
  size_t scalars = 0, end = 0;
  for (size_t k = 1; k < bounds.size(); ++k) {
    const size_t n = scalarCount(description.substr(bounds[k - 1], bounds[k] - bounds[k - 1]));
    // Stops rather than skips, so the result is a prefix: after 499 scalars, a character of two
    // would make 501, and 499 are kept.
    if (scalars + n > kDescriptionLimit) break;
    scalars += n;
    end = bounds[k];
  }
  return {std::string(description.substr(0, end)), true};
}

bool isDescriptionLongEnough(std::string_view description) {
  const std::string trimmed = unicode::trimWhitespace(description);
  return scalarCount(trimmed) >= kDescriptionMinimum;
}

}  // namespace dorvu
