/*
 * Answers language lookups from one constant table and picks the best-scoring token that stays
 * within a script. The script check decodes UTF-8 text one code point at a time and tests each
 * against fixed Unicode ranges. The token picker strips boundary marks from a candidate's text,
 * runs that check on the rest, and then works out a softmax probability for the winner.
 */
#include "speech/foundation/language.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sonvexa {
namespace {

struct Entry {
  Language language;
  const char* code;
  Script script;
};

// Row order must equal the order of the Language enum, because entry() uses the enum value as an
// unchecked row index: Language::French is 2 and must stay in row 2.
constexpr Entry kLanguages[] = {
    {Language::English, "en", Script::Latin},       {Language::Spanish, "es", Script::Latin},
    {Language::French, "fr", Script::Latin},        {Language::German, "de", Script::Latin},
    {Language::Italian, "it", Script::Latin},       {Language::Portuguese, "pt", Script::Latin},
    {Language::Romanian, "ro", Script::Latin},      {Language::Dutch, "nl", Script::Latin},
    {Language::Danish, "da", Script::Latin},        {Language::Swedish, "sv", Script::Latin},
    {Language::Finnish, "fi", Script::Latin},       {Language::Hungarian, "hu", Script::Latin},
    {Language::Estonian, "et", Script::Latin},      {Language::Latvian, "lv", Script::Latin},
    {Language::Lithuanian, "lt", Script::Latin},    {Language::Maltese, "mt", Script::Latin},
    {Language::Polish, "pl", Script::Latin},        {Language::Czech, "cs", Script::Latin},
    {Language::Slovak, "sk", Script::Latin},        {Language::Slovenian, "sl", Script::Latin},
    {Language::Croatian, "hr", Script::Latin},      {Language::Bosnian, "bs", Script::Latin},
    {Language::Russian, "ru", Script::Cyrillic},    {Language::Ukrainian, "uk", Script::Cyrillic},
    {Language::Belarusian, "be", Script::Cyrillic}, {Language::Bulgarian, "bg", Script::Cyrillic},
    {Language::Serbian, "sr", Script::Cyrillic},    {Language::Greek, "el", Script::Greek},
};

const Entry& entry(Language l) { return kLanguages[static_cast<int>(l)]; }

// Decodes one code point; false on malformed input.
bool nextCodePoint(std::string_view s, std::size_t& i, char32_t& cp) {
  const auto b = static_cast<unsigned char>(s[i]);
  int extra;
  if (b < 0x80) {
    cp = b;
    extra = 0;
  } else if ((b & 0xE0) == 0xC0) {
    // The lead byte gives its low 5 bits and each continuation byte adds 6 more: C3 A9 gives 3,
    // then 3 << 6 | 0x29 = 0xE9 (é).
    cp = b & 0x1F;
    extra = 1;
  } else if ((b & 0xF0) == 0xE0) {
    cp = b & 0x0F;
    extra = 2;
  } else if ((b & 0xF8) == 0xF0) {
    cp = b & 0x07;
    extra = 3;
  } else return false;
  // Must come before the loop reads ahead; a sequence cut off by the end of the text counts as
  // malformed.
  if (extra > 0 && i + static_cast<std::size_t>(extra) >= s.size()) return false;
  for (int k = 1; k <= extra; ++k) {
    const auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((c & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (c & 0x3F);
  }
  // The index moves on success alone. After a failure the caller has to stop, since i still points
  // at the bad sequence and cp may hold part of a value.
  i += static_cast<std::size_t>(extra) + 1;
  return true;
}

// Cyrillic and Greek take ASCII in three pieces that leave out A–Z (0x41–0x5A) and a–z
// (0x61–0x7A), so digits and punctuation pass but a basic Latin letter does not. Control
// characters below 0x20, such as a newline, fail in all three scripts.
bool allowed(char32_t c, Script script) {
  auto in = [c](char32_t lo, char32_t hi) { return c >= lo && c <= hi; };
  switch (script) {
    case Script::Latin: return in(0x20, 0x7F) || in(0xA0, 0x24F) || in(0x300, 0x36F) || in(0x1E00, 0x1EFF);
    case Script::Cyrillic: return in(0x20, 0x40) || in(0x5B, 0x60) || in(0x7B, 0x7F) || in(0x400, 0x4FF);
    case Script::Greek:
      return in(0x20, 0x40) || in(0x5B, 0x60) || in(0x7B, 0x7F) || in(0x300, 0x3FF) || in(0x1F00, 0x1FFF);
  }
  return false;
}

// U+2581 lies outside every range in allowed(), so a token still carrying it would count as
// foreign to each script.
std::string withoutBoundaryMarks(const std::string& text) {
  static const std::string mark = "\u2581";
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, mark.size(), mark) == 0) {
      i += mark.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

const std::vector<Language>& allLanguages() {
  static const std::vector<Language> all = [] {
    std::vector<Language> v;
    for (const Entry& e : kLanguages) v.push_back(e.language);
    return v;
  }();
  return all;
}

std::string_view rawValue(Language language) { return entry(language).code; }

std::optional<Language> languageFromCode(std::string_view code) {
  for (const Entry& e : kLanguages) {
    if (code == e.code) return e.language;
  }
  return std::nullopt;
}

Script scriptOf(Language language) { return entry(language).script; }

bool containsForeignCharacters(std::string_view text, Script script) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp;
    if (!nextCodePoint(text, i, cp)) return true;
    if (!allowed(cp, script)) return true;
  }
  return false;
}

std::optional<TokenChoice> bestTokenMatchingScript(const std::vector<int>& tokenIds, const std::vector<float>& logits,
                                                   const std::map<int, std::string>& vocabulary, Script script) {
  const std::size_t k = std::min(tokenIds.size(), logits.size());
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < k; ++i) {
    auto it = vocabulary.find(tokenIds[i]);
    if (it == vocabulary.end()) continue;
    const std::string text = withoutBoundaryMarks(it->second);
    // A token made of nothing but marks is empty by now and stays eligible for any script.
    if (!text.empty() && containsForeignCharacters(text, script)) continue;
    // The strict comparison keeps the earlier candidate on equal logits.
    if (!best || logits[i] > logits[*best]) best = i;
  }
  if (!best) return std::nullopt;
  // The maximum runs over all candidates, including those rejected above, so a winner that fits
  // the script can still have a low probability.
  float m = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < k; ++i) m = std::max(m, logits[i]);
  float probability = 0;
  if (std::isfinite(m)) {
    float sum = 0;
    // Subtracting the maximum keeps exp() from overflowing: logits 1000 and 999 become 1 and
    // 0.368, giving the first about 0.731. A NaN logit makes the sum NaN, which fails the test
    // below and leaves the probability 0.
    for (std::size_t i = 0; i < k; ++i) sum += std::exp(logits[i] - m);
    if (sum > 0) probability = std::clamp(std::exp(logits[*best] - m) / sum, 0.0f, 1.0f);
  }
  return TokenChoice{tokenIds[*best], probability};
}

}  // namespace sonvexa
