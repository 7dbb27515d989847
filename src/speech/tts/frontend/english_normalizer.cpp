/*
 * Spells out numbers, clock times, decades and ordinals in English text. normalize tries the
 * grammar library first and keeps its result if that changed the text; otherwise applyPasses runs
 * a fixed list of pattern rules, each on the output of the one before. A rule can decline a match,
 * which leaves those characters for later passes. The list is built once, on first use, and shared
 * by later calls.
 */
#include "speech/tts/frontend/english_normalizer.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "speech/tts/frontend/say_as.h"
#include "speech/tts/frontend/unicode_text.h"
#include "speech/textnorm/textnorm.h"

namespace sonvexa::tts::EnglishTextNormalizer {

namespace {

using Rule = std::function<std::optional<std::string>(const std::vector<std::string>& groups)>;

// The say-as words with hyphens as spaces; nothing when a number character is left (the
// speller gave digits).
std::optional<std::string> words(const std::string& content, const char* kind) {
  std::string w = SayAsInterpreter::interpret(content, kind);
  for (char& c : w)
    if (c == '-') c = ' ';
  for (const std::string& c : text::graphemes(w))
    if (text::isNumberCharacter(c)) return std::nullopt;
  return w;
}

std::string pass(const std::string& input, const text::Regex& pattern, const Rule& rule) {
  const auto matches = pattern.findAll(input);
  if (matches.empty()) return input;
  std::string out = input;
  // Going from the last match to the first keeps the offsets of the earlier ones valid, since they
  // were measured in `input`.
  for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
    std::vector<std::string> groups;
    for (const auto& g : it->groups) groups.emplace_back(g.of(input));
    if (auto replacement = rule(groups)) out.replace(it->whole.begin, it->whole.end - it->whole.begin, *replacement);
  }
  return out;
}

// 'nineteen ninety' becomes 'nineteen nineties' and 'ten' becomes 'tens'. Text without a word is
// returned as it came.
std::string pluralLastWord(const std::string& w) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < w.size()) {
    size_t j = w.find(' ', i);
    if (j == std::string::npos) j = w.size();
    if (j > i) parts.push_back(w.substr(i, j - i));
    i = j + 1;
  }
  if (parts.empty()) return w;
  std::string& last = parts.back();
  if (last.back() == 'y') {
    last.pop_back();
    last += "ies";
  } else {
    last += 's';
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

struct Pass {
  std::unique_ptr<text::Regex> pattern;
  Rule rule;
};

const std::vector<Pass>& passes() {
  static const std::vector<Pass>* kPasses = [] {
    // Keeps a match from starting inside a word or number or right after '.', ',' or ':', so
    // neither the 2 in 'v2' nor the 5 in '1,5' is taken by itself.
    const std::string lead = "(?<![A-Za-z0-9.,:])";
    auto* p = new std::vector<Pass>;
    auto add = [&](const std::string& body, Rule rule) {
      p->push_back({std::make_unique<text::Regex>(lead + body), std::move(rule)});
    };
    add("(1[0-2]|[1-9]):([0-5][0-9])\\s*([AaPp])(?:\\.[Mm]\\.?|[Mm])(?![A-Za-z])",
        [](const auto& g) -> std::optional<std::string> {
          auto w = words(g[0] + ":" + g[1], "time");
          if (!w) return std::nullopt;
          return *w + (g[2] == "p" || g[2] == "P" ? " p m" : " a m");
        });
    add("'?([0-9]{4}|[0-9]{2})s(?![A-Za-z0-9])", [](const auto& g) -> std::optional<std::string> {
      const std::string& d = g[0];
      // Declines anything but a round, non-zero decade, such as '1985s' or '00s'.
      if (d.back() != '0' || parseIntFromSubstring(d).value_or(0) == 0) return std::nullopt;
      auto w = words(d, d.size() == 4 ? "year" : "cardinal");
      if (!w || w->empty()) return std::nullopt;
      return pluralLastWord(*w);
    });
    // The last lookahead refuses a further group of digits, so '1.2.3' is left as it is, here and
    // in the passes below.
    add("([0-9]+)\\.([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])", [](const auto& g) -> std::optional<std::string> {
      auto whole = words(g[0], "cardinal");
      auto fraction = words(g[1], "digits");
      if (!whole || !fraction) return std::nullopt;
      return *whole + " point " + *fraction;
    });
    add("([0-9]+)(st|nd|rd|th)(?![A-Za-z])", [](const auto& g) -> std::optional<std::string> {
      const auto n = parseIntFromSubstring(g[0]);
      if (!n) return std::nullopt;
      const int64_t r100 = *n % 100, r10 = *n % 10;
      std::string expected = "th";
      // The suffix has to fit the number: 112 leaves 12 and needs 'th', 22 leaves 2 and needs
      // 'nd', and '22th' is not touched.
      if (!(r100 == 11 || r100 == 12 || r100 == 13)) {
        if (r10 == 1) expected = "st";
        if (r10 == 2) expected = "nd";
        if (r10 == 3) expected = "rd";
      }
      if (text::lowercased(g[1]) != expected) return std::nullopt;
      return words(g[0], "ordinal");
    });
    // Comes before the cardinal rule, whose pattern also fits '007', so that a number with leading
    // zeros is read digit by digit.
    add("(0[0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])", [](const auto& g) { return words(g[0], "digits"); });
    add("([0-9]{4})(?![A-Za-z0-9])(?![.,:][0-9])", [](const auto& g) -> std::optional<std::string> {
      const auto n = parseIntFromSubstring(g[0]);
      // A four-digit number declined here, such as 3500, is picked up by the cardinal rule below.
      if (!n || *n < 1000 || *n > 2099) return std::nullopt;
      return words(g[0], "year");
    });
    add("([0-9]+)(?![A-Za-z0-9])(?![.,:][0-9])", [](const auto& g) { return words(g[0], "cardinal"); });
    return p;
  }();
  return *kPasses;
}

}  // namespace

std::string applyPasses(std::string_view text) {
  std::string out(text);
  for (const Pass& p : passes()) out = pass(out, *p.pattern, p.rule);
  return out;
}

std::string normalize(std::string_view text) {
  const std::string input(text);
  if (char* grammar = nemo_tn_fst(input.c_str(), "en")) {
    // Copied first, because the C string must not be read once it has been released.
    std::string result(grammar);
    nemo_free_string(grammar);
    if (result != input) return result;
  }
  return applyPasses(input);
}

bool isUppercaseAcronym(std::string_view word) {
  // Plain ASCII capitals are required: 'NASA' passes, 'A' and 'MP3' do not.
  if (word.size() < 2 || word.size() > 5) return false;
  for (char c : word)
    if (c < 'A' || c > 'Z') return false;
  return true;
}

const std::set<std::string, std::less<>>& letterNameOverrideWords() {
  // std::less<> lets callers look up a string_view without building a string.
  static const std::set<std::string, std::less<>> kWords = {"AI", "US"};
  return kWords;
}

}  // namespace sonvexa::tts::EnglishTextNormalizer
