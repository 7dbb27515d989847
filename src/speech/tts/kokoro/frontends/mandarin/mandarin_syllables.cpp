/*
 * Reads pinyin into a base, a tone and an erhua flag, bends tones to their neighbours and spells
 * syllables in bopomofo. Both pinyin readers store ü as v, and the encoder's tables rely on that.
 * The sandhi passes and the erhua merge edit a syllable vector in place; the merge erases
 * elements, so word ranges counted on the longer vector no longer fit afterwards.
 */
#include "speech/tts/kokoro/frontends/mandarin/mandarin_syllables.h"

#include <map>

#include "speech/foundation/assert.h"
#include "speech/tts/kokoro/frontends/common/kokoro_lexicon.h"
#include "speech/tts/kokoro/kokoro_types.h"

namespace sonvexa::tts {

namespace MandarinPinyinNormalizer {

// The digit needs at least one letter before it, so "4" alone gives nothing. Letters are
// lower-cased: "Lü4" becomes (lv, 4).
std::optional<Syllable> parseDigitForm(std::string_view text) {
  const auto chars = unicode_text::graphemes(text);
  if (chars.empty()) return std::nullopt;
  const std::string& last = chars.back();
  if (last.size() != 1 || last[0] < '1' || last[0] > '5') return std::nullopt;
  if (chars.size() == 1) return std::nullopt;
  Syllable s;
  s.tone = last[0] - '0';
  for (size_t i = 0; i + 1 < chars.size(); ++i) {
    const std::string c = unicode_text::lower(chars[i]);
    if (c == "ü") s.base += "v";
    else if (c.size() == 1 && c[0] >= 'a' && c[0] <= 'z') s.base += c;
    else return std::nullopt;
  }
  return s;
}

// A grapheme that is one marked scalar adds its plain letter and sets the tone, so "lǜ" gives (lv,
// 4). Anything else enters the base unchanged, digits included: "zi4" yields base "zi4" with tone
// 5.
Syllable normalize(std::string_view text) {
  static const std::map<char32_t, std::pair<char, int>> marks = {
      {0x101, {'a', 1}}, {0xE1, {'a', 2}},  {0x1CE, {'a', 3}}, {0xE0, {'a', 4}},  {0x113, {'e', 1}}, {0xE9, {'e', 2}},
      {0x11B, {'e', 3}}, {0xE8, {'e', 4}},  {0x12B, {'i', 1}}, {0xED, {'i', 2}},  {0x1D0, {'i', 3}}, {0xEC, {'i', 4}},
      {0x14D, {'o', 1}}, {0xF3, {'o', 2}},  {0x1D2, {'o', 3}}, {0xF2, {'o', 4}},  {0x16B, {'u', 1}}, {0xFA, {'u', 2}},
      {0x1D4, {'u', 3}}, {0xF9, {'u', 4}},  {0x1D6, {'v', 1}}, {0x1D8, {'v', 2}}, {0x1DA, {'v', 3}}, {0x1DC, {'v', 4}},
      {0xFC, {'v', 0}},  {0x144, {'n', 2}}, {0x148, {'n', 3}}, {0x1F9, {'n', 4}}, {0x1E3F, {'m', 2}}};
  Syllable s;
  // Decomposed marks count as their precomposed characters.
  for (const std::string& c : unicode_text::graphemes(unicode_text::nfc(text))) {
    const auto scalars = utf8Scalars(c);
    auto it = scalars.size() == 1 ? marks.find(scalars[0]) : marks.end();
    if (it == marks.end()) {
      s.base += c;
      continue;
    }
    s.base += it->second.first;
    // Plain ü is listed with tone 0, so it becomes v without touching a tone found on another
    // letter.
    if (it->second.second != 0) s.tone = it->second.second;
  }
  return s;
}

}  // namespace MandarinPinyinNormalizer

using MandarinPinyinNormalizer::Syllable;

namespace {

int yiTone(int neighbour, int current) {
  if (neighbour == 1 || neighbour == 2 || neighbour == 3) return 4;
  if (neighbour == 4) return 2;
  return current;
}

// Raises all but the last third tone of each run in [begin, end) to 2: 3 3 3 becomes 2 2 3. The
// end must not exceed the vector's size.
void thirdToneRuns(std::vector<Syllable>& s, size_t begin, size_t end) {
  size_t i = begin;
  while (i < end) {
    if (s[i].tone != 3) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < end && s[j].tone == 3) ++j;
    if (j - i >= 2)
      for (size_t k = i; k + 1 < j; ++k) s[k].tone = 2;
    i = j;
  }
}

}  // namespace

namespace MandarinToneSandhi {

// The pass runs left to right and reads the right-hand neighbour before that one is changed. In
// yi1 bu4 shi4, yi sees a 4 and turns 2, then bu turns 2 as well.
void apply(std::vector<Syllable>& s) {
  if (s.size() < 2) return;
  for (size_t k = 0; k + 1 < s.size(); ++k) {
    if (s[k].base == "bu" && s[k].tone == 4) {
      if (s[k + 1].tone == 4) s[k].tone = 2;
    } else if (s[k].base == "yi" && s[k].tone == 1) {
      s[k].tone = yiTone(s[k + 1].tone, s[k].tone);
    }
  }
  thirdToneRuns(s, 0, s.size());
}

}  // namespace MandarinToneSandhi

namespace MandarinToneSandhiPOS {

void apply(std::vector<Syllable>& s, const std::vector<std::pair<size_t, size_t>>& words,
           const std::vector<std::string>& tags) {
  SONVEXA_ASSERT(words.size() == tags.size(), "one tag per word");
  if (s.size() < 2) return;
  std::vector<long> wordOf(s.size(), -1);
  for (size_t w = 0; w < words.size(); ++w)
    for (size_t i = words[w].first; i < words[w].second && i < s.size(); ++i) wordOf[i] = static_cast<long>(w);
  for (size_t k = 0; k + 1 < s.size(); ++k) {
    if (s[k].base == "bu" && s[k].tone == 4) {
      // Between two equal bases, as in shi bu shi, bu keeps tone 4. Only bases are compared, not
      // tones.
      if (s[k + 1].tone == 4 && !(k > 0 && s[k - 1].base == s[k + 1].base)) s[k].tone = 2;
    } else if (s[k].base == "yi" && s[k].tone == 1) {
      const long w = wordOf[k];
      // A one-syllable word tagged "m" keeps yi at tone 1, as does a neutral neighbour.
      const bool loneNumeral = w >= 0 &&
                               words[static_cast<size_t>(w)].second - words[static_cast<size_t>(w)].first == 1 &&
                               tags[static_cast<size_t>(w)] == "m";
      if (!loneNumeral) s[k].tone = yiTone(s[k + 1].tone, s[k].tone);
    }
  }
  // Words are settled before boundaries, so grouping shows in the result: with third tones
  // throughout, one syllable plus a two-syllable word gives 3 | 2 3, but two plus one gives 2 2 |
  // 3.
  for (const auto& [b, e] : words) thirdToneRuns(s, b, std::min(e, s.size()));
  for (size_t w = 0; w + 1 < words.size(); ++w) {
    const auto& a = words[w];
    const auto& b = words[w + 1];
    // Empty ranges are skipped before second - 1 is taken, which would wrap for a range ending at
    // 0.
    if (a.first >= a.second || b.first >= b.second) continue;
    if (a.second - 1 >= s.size() || b.first >= s.size()) continue;
    if (s[a.second - 1].tone == 3 && s[b.first].tone == 3) s[a.second - 1].tone = 2;
  }
}

}  // namespace MandarinToneSandhiPOS

namespace MandarinBopomofoMap {

const std::set<std::string>& allowedPunctuation() {
  static const std::set<std::string> s = {";", ":", ",", ".", "!", "?", "/", "—", "…", "\"", "(", ")", "“", "”", " "};
  return s;
}

// Joins initial, final, erhua mark and tone digit in that order: zhong with tone 1 gives "ㄓ中1". An
// empty syllable or unknown final gives nothing, while a tone outside 1–5 is just left off.
std::optional<std::string> encode(std::string_view syllable, int tone, bool erhua) {
  static const std::map<std::string, std::string> zeroInitial = {
      {"yi", "i"},      {"wu", "u"},    {"ya", "ia"},     {"wa", "ua"},     {"ye", "ie"},    {"wo", "uo"},
      {"yao", "iao"},   {"wai", "uai"}, {"you", "iou"},   {"wei", "uei"},   {"yan", "ian"},  {"wan", "uan"},
      {"yin", "in"},    {"wen", "uen"}, {"yang", "iang"}, {"wang", "uang"}, {"ying", "ing"}, {"weng", "ueng"},
      {"yong", "iong"}, {"yu", "v"},    {"yue", "ve"},    {"yuan", "van"},  {"yun", "vn"}};
  // The first matching prefix wins, so two-letter initials must come before z, c and s; otherwise
  // "zhi" would split into z and hi and find no final.
  static const std::vector<std::pair<std::string, std::string>> initials = {
      {"zh", "ㄓ"}, {"ch", "ㄔ"}, {"sh", "ㄕ"}, {"b", "ㄅ"}, {"p", "ㄆ"}, {"m", "ㄇ"}, {"f", "ㄈ"},
      {"d", "ㄉ"},  {"t", "ㄊ"},  {"n", "ㄋ"},  {"l", "ㄌ"}, {"g", "ㄍ"}, {"k", "ㄎ"}, {"h", "ㄏ"},
      {"j", "ㄐ"},  {"q", "ㄑ"},  {"x", "ㄒ"},  {"r", "ㄖ"}, {"z", "ㄗ"}, {"c", "ㄘ"}, {"s", "ㄙ"}};
  static const std::map<std::string, std::string> finals = {
      {"a", "ㄚ"},    {"o", "ㄛ"},   {"e", "ㄜ"},   {"ie", "ㄝ"},   {"ai", "ㄞ"},   {"ei", "ㄟ"},  {"ao", "ㄠ"},
      {"ou", "ㄡ"},   {"an", "ㄢ"},  {"en", "ㄣ"},  {"ang", "ㄤ"},  {"eng", "ㄥ"},  {"er", "ㄦ"},  {"i", "ㄧ"},
      {"u", "ㄨ"},    {"v", "ㄩ"},   {"ii", "ㄭ"},  {"iii", "十"},  {"ve", "月"},   {"ia", "压"},  {"ian", "言"},
      {"iang", "阳"}, {"iao", "要"}, {"in", "阴"},  {"ing", "应"},  {"iong", "用"}, {"iou", "又"}, {"ong", "中"},
      {"ua", "穵"},   {"uai", "外"}, {"uan", "万"}, {"uang", "王"}, {"uei", "为"},  {"uen", "文"}, {"ueng", "瓮"},
      {"uo", "我"},   {"van", "元"}, {"vn", "云"}};
  if (syllable.empty()) return std::nullopt;
  std::string s(syllable);
  if (auto it = zeroInitial.find(s); it != zeroInitial.end()) s = it->second;
  std::string initial, initialSymbol, final = s;
  for (const auto& [pinyin, symbol] : initials)
    if (s.rfind(pinyin, 0) == 0) {
      initial = pinyin;
      initialSymbol = symbol;
      final = s.substr(pinyin.size());
      break;
    }
  // Written i stands for three finals: "zi" looks up "ii", "zhi" looks up "iii" and "li" keeps
  // "i".
  if (final == "i") {
    if (initial == "z" || initial == "c" || initial == "s") final = "ii";
    else if (initial == "zh" || initial == "ch" || initial == "sh" || initial == "r") final = "iii";
  }
  // This must precede the expansions below. "jun" becomes "vn" here; expanding first would give
  // "uen" and then "ven", which the table lacks.
  if ((initial == "j" || initial == "q" || initial == "x") && !final.empty() && final[0] == 'u') final[0] = 'v';
  std::string out;
  if (!initial.empty()) {
    if (final == "ui") final = "uei";
    else if (final == "un") final = "uen";
    else if (final == "iu") final = "iou";
    out += initialSymbol;
  }
  if (!final.empty()) {
    auto it = finals.find(final);
    if (it == finals.end()) return std::nullopt;
    out += it->second;
  }
  if (erhua) out += "ㄦ";
  if (tone >= 1 && tone <= 5) out += std::to_string(tone);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace MandarinBopomofoMap

namespace MandarinErhua {

// Walks from the back, so an erase shifts only syllables already handled. The er vanishes with its
// own tone: hua1 er5 becomes one hua1 with the flag set.
void merge(std::vector<Syllable>& s) {
  if (s.size() < 2) return;
  for (size_t i = s.size() - 1; i >= 1;) {
    if (s[i].base == "er" && !s[i - 1].base.empty() && s[i - 1].base != "er") {
      s[i - 1].erhua = true;
      s.erase(s.begin() + static_cast<std::ptrdiff_t>(i));
      // The flagged syllable is known not to be "er", so the step skips it; leaving at i < 2 keeps
      // the unsigned index from wrapping.
      if (i < 2) break;
      i -= 2;
    } else {
      --i;
    }
  }
}

}  // namespace MandarinErhua

}  // namespace sonvexa::tts
