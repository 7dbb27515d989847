/*
 * Turns English text into one string of phonemes. phonemize cleans up punctuation, expands
 * abbreviations and runs the English normalizer; convertText then splits the result into tokens,
 * groups them into items and punctuation, and hands each stretch between pauses to pronounceRun.
 * That method matches phrases, tags words from what precedes them and chooses readings from right
 * to left. Words without a dictionary row are read from a stem, spelled by letter or split at
 * capitals. These methods only read the member tables, which must be filled before the first call.
 */
#include "speech/tts/luxtts/luxtts_g2p.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "speech/tts/frontend/unicode_text.h"
#include "speech/tts/luxtts/luxtts_english_normalizer.h"

namespace sonvexa::tts {

namespace {

using Item = LuxTtsG2p::Item;

// Single scalars, so a length mark or a second vowel of a diphthong is never needed to recognise a
// vowel start.
const std::u32string kVowels = U"aeiouæɑɐɔəɛɜɪʊʌʉɒɚᵻ";
const std::u32string kStress = U"ˈˌ";
const std::u32string kVoiceless = U"ptkfθsʃ";
const std::u32string kSibilant = U"szʃʒ";
constexpr std::string_view kPrimary = "ˈ";
constexpr std::string_view kSecondary = "ˌ";

bool in(const std::u32string& set, char32_t c) { return set.find(c) != std::u32string::npos; }
bool isLetter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)); }
bool isUpper(char32_t c) { return u_isupper(static_cast<UChar32>(c)); }
bool isLower(char32_t c) { return u_islower(static_cast<UChar32>(c)); }
bool isDigit(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER; }
bool isSpace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement is never scanned again. Four
  // spaces halved to two therefore need another call to become one.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

std::string lower(std::string_view s) { return text::lowercased(s); }
// The dictionary lookups and suffix tests compare against the straight apostrophe.
std::string straightened(std::string_view s) { return replaceAll(std::string(s), "’", "'"); }

// At least two letters, all of them capitals.
bool isAllCapsWord(std::string_view word) {
  const auto s = text::scalars(word);
  if (s.size() < 2) return false;
  return std::all_of(s.begin(), s.end(), [](char32_t c) {
    return isLetter(c) && u_toupper(static_cast<UChar32>(c)) == static_cast<UChar32>(c);
  });
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Drops the last `n` scalars.
std::string dropLast(std::string_view s, size_t n) {
  auto u = text::scalars(s);
  // A string shorter than `n` scalars becomes empty instead of underflowing the size.
  u.resize(u.size() >= n ? u.size() - n : 0);
  return text::utf8(u);
}

std::optional<char32_t> lastScalar(std::string_view s) {
  auto u = text::scalars(s);
  if (u.empty()) return std::nullopt;
  return u.back();
}

// Entries are applied in order, and "..." comes last so that it also catches dots made by earlier
// entries: "。。。" first becomes "..." and then "…".
const std::vector<std::pair<std::string_view, std::string_view>>& punctuationMap() {
  static const std::vector<std::pair<std::string_view, std::string_view>> m{
      {"，", ","}, {"。", "."}, {"！", "!"}, {"？", "?"}, {"；", ";"},  {"：", ":"},     {"、", ","}, {"‘", "'"},
      {"“", "\""}, {"”", "\""}, {"’", "'"},  {"⋯", "…"},  {"···", "…"}, {"・・・", "…"}, {"...", "…"}};
  return m;
}

struct Abbreviation {
  std::string expansion;
  std::unique_ptr<text::Regex> regex;
};

const std::vector<Abbreviation>& abbreviationRules() {
  static const std::vector<Abbreviation> rules = [] {
    const std::pair<const char*, const char*> table[] = {
        {"mrs", "misess"},    {"mr", "mister"},     {"dr", "doctor"},    {"st", "saint"},      {"co", "company"},
        {"jr", "junior"},     {"maj", "major"},     {"gen", "general"},  {"drs", "doctors"},   {"rev", "reverend"},
        {"lt", "lieutenant"}, {"hon", "honorable"}, {"sgt", "sergeant"}, {"capt", "captain"},  {"esq", "esquire"},
        {"ltd", "limited"},   {"col", "colonel"},   {"ft", "fort"},      {"etc", "et cetera"}, {"btw", "by the way"}};
    std::vector<Abbreviation> out;
    for (const auto& [a, e] : table) {
      // The word boundaries keep "st" from matching inside "first", and also inside "1st", which
      // the normalizer still needs as an ordinal.
      out.push_back({e, std::make_unique<text::Regex>(std::string("\\b") + a + "\\b", true)});
    }
    return out;
  }();
  return rules;
}

}  // namespace

// ---- text pipeline ----

std::vector<LuxTtsG2p::RawToken> LuxTtsG2p::splitRawTokens(std::string_view input) {
  const auto s = text::scalars(input);
  std::vector<RawToken> out;
  const auto isAsciiLetter = [](char32_t c) { return c <= 127 && isLetter(c); };
  size_t i = 0;
  while (i < s.size()) {
    const char32_t c = s[i];
    size_t end = i + 1;
    if (isSpace(c) || c == U'\n' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029) {
      ++i;
      continue;
    }
    if (isAsciiLetter(c)) {
      while (end < s.size() && (isAsciiLetter(s[end]) || s[end] == U'\'')) ++end;
    } else if (isDigit(c)) {
      while (end < s.size() && isDigit(s[end])) ++end;
    }
    out.push_back({text::utf8(std::u32string_view(s).substr(i, end - i)), static_cast<int>(i), static_cast<int>(end)});
    i = end;
  }
  return out;
}

std::string LuxTtsG2p::phonemize(std::string_view input) const {
  std::string s(input);
  // Punctuation is unified before anything else, so the later steps meet one form of each mark.
  // Abbreviations and numbers must become words before convertText looks them up.
  for (const auto& [from, to] : punctuationMap()) s = replaceAll(std::move(s), from, to);
  for (const auto& rule : abbreviationRules()) {
    const auto matches = rule.regex->findAll(s);
    // Matches are replaced from the last back, so the offsets of those still to be replaced stay
    // correct.
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
      s.replace(it->whole.begin, it->whole.end - it->whole.begin, rule.expansion);
    }
  }
  return convertText(LuxTtsEnglishNormalizer::normalize(s));
}

std::string LuxTtsG2p::convertText(std::string_view normalised) const {
  const auto tokens = splitRawTokens(normalised);
  struct Unit {
    bool isItem = false;
    Item item;
    std::string punct;
    int start = 0, end = 0;
  };
  const auto firstScalar = [](const std::string& t) { return text::scalars(t).front(); };
  std::vector<Unit> units;
  for (size_t i = 0; i < tokens.size();) {
    const auto& t = tokens[i];
    const char32_t first = firstScalar(t.text);
    // A hyphen joins only when it touches a letter-initial token on both sides. "mother-in-law"
    // becomes one item of three words, while "yes - no" stays two words with a separate mark.
    if (isLetter(first) && i + 2 < tokens.size() && tokens[i + 1].text == "-" && tokens[i + 1].start == t.end &&
        tokens[i + 2].start == tokens[i + 1].end && isLetter(firstScalar(tokens[i + 2].text))) {
      std::vector<std::string> words{t.text};
      size_t j = i;
      while (j + 2 < tokens.size() && tokens[j + 1].text == "-" && tokens[j + 1].start == tokens[j].end &&
             tokens[j + 2].start == tokens[j + 1].end && isLetter(firstScalar(tokens[j + 2].text))) {
        words.push_back(tokens[j + 2].text);
        j += 2;
      }
      units.push_back({true, Item::hyph(std::move(words)), {}, t.start, tokens[j].end});
      i = j + 1;
    } else if (isLetter(first) || isDigit(first)) {
      units.push_back({true, Item::word(t.text), {}, t.start, t.end});
      ++i;
    } else {
      units.push_back({false, {}, t.text, t.start, t.end});
      ++i;
    }
  }

  std::vector<std::string> pieces;
  // `run` collects items until a pause and `flags` stays parallel to it. A flag is true when a
  // quote or bracket stood before that item, and `pending` carries this from the mark to the next
  // item.
  std::vector<Item> run;
  std::vector<bool> flags;
  bool pending = false;
  const auto flush = [&] {
    // With nothing collected this is a no-op, so consecutive marks do not add empty pieces.
    if (run.empty()) return;
    std::string joined;
    for (const auto& p : pronounceRun(run, flags, true)) {
      if (p.empty()) continue;
      joined += (joined.empty() ? "" : " ") + p;
    }
    if (!joined.empty()) pieces.push_back(joined);
    run.clear();
    flags.clear();
  };
  for (size_t u = 0; u < units.size(); ++u) {
    auto& unit = units[u];
    if (unit.isItem) {
      run.push_back(unit.item);
      flags.push_back(pending);
      pending = false;
      continue;
    }
    std::string t = unit.punct;
    // Dashes are treated as semicolons from here on, so they end the run and appear as ";" in the
    // output.
    if (t == "—" || t == "–") t = ";";
    // True when the mark touches a unit on both sides, as the dot in "example.com" does; such a
    // dot is spoken as a word instead of ending the run.
    const bool adjacent =
        u > 0 && units[u - 1].end == unit.start && u + 1 < units.size() && units[u + 1].start == unit.end;
    const bool mark = t == "," || t == "." || t == "!" || t == "?" || t == ";" || t == ":";
    if (adjacent && t == ".") {
      run.push_back(Item::literal("dˈɑːt"));
      flags.push_back(false);
    } else if (adjacent && t == "!") {
      run.push_back(Item::literal("ˈɛkskləmˌeɪʃən"));
      flags.push_back(false);
    } else if (adjacent && t == ",") {
      // The run continues: a comma inside "red,green" is no pause.
    } else if (adjacent && t == "?") {
      // A question mark inside a word ends the run but writes no mark of its own.
      flush();
      pending = false;
    } else if (mark) {
      flush();
      pieces.push_back(t == "," || t == ";" || t == ":" ? t + " " : t);
      pending = false;
    } else if (t == "…") {
      flush();
      pending = false;
    } else if (t == "\"" || t == "'" || t == "(" || t == ")" || t == "[" || t == "]" || t == "«" || t == "»") {
      // A closing mark counts as much as an opening one: in `say "red" now` both "red" and "now"
      // are flagged. At the start of a run there is nothing to set the item apart from, so no flag
      // is raised.
      if (!run.empty()) pending = true;
    }
  }
  flush();

  std::string out;
  for (const auto& p : pieces) out += p;
  while (out.find("  ") != std::string::npos) out = replaceAll(std::move(out), "  ", " ");
  const size_t b = out.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  return out.substr(b, out.find_last_not_of(" \t") - b + 1);
}

// ---- helpers ----

const LuxTtsG2p::Row* LuxTtsG2p::lookupRow(std::string_view word) const {
  // The spelling as written is tried before the lower-case one, so a capitalised entry can have
  // its own reading. The returned pointer refers into `entries` and lasts only while that table is
  // unchanged.
  const std::string w = straightened(word);
  if (auto it = entries.find(w); it != entries.end()) return &it->second;
  if (auto it = entries.find(lower(w)); it != entries.end()) return &it->second;
  return nullptr;
}

// Existing stress marks are removed first, so the result carries exactly the one given. It lands
// before the first vowel: "bˈiː" with "ˌ" becomes "bˌiː". Without a vowel it goes to the front.
std::string LuxTtsG2p::insertStress(std::string_view pronunciation, std::string_view mark) {
  std::u32string s;
  for (char32_t c : text::scalars(pronunciation)) {
    if (!in(kStress, c)) s += c;
  }
  size_t at = 0;
  while (at < s.size() && !in(kVowels, s[at])) ++at;
  if (at == s.size()) at = 0;
  const auto m = text::scalars(mark);
  s.insert(at, m);
  return text::utf8(s);
}

// Only the last letter gets primary stress and the others secondary, so an abbreviation sounds
// like one word with its weight at the end. Non-letters are dropped.
std::string LuxTtsG2p::spellLetters(std::string_view word) const {
  std::vector<std::string> kept;
  for (char32_t c : text::scalars(lower(word))) {
    if (isLetter(c)) kept.push_back(text::utf8(c));
  }
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    auto it = letters.find(kept[i]);
    out += insertStress(it == letters.end() ? "" : it->second, i + 1 == kept.size() ? kPrimary : kSecondary);
  }
  return out;
}

std::string LuxTtsG2p::appendPluralSuffix(std::string_view pronunciation) {
  auto last = lastScalar(pronunciation);
  if (!last) return std::string(pronunciation);
  // Sibilants must be tested first, because "s" and "ʃ" are in the voiceless set too. "bʌs" gives
  // "bʌsɪz", "kæt" gives "kæts" and "dɔɡ" gives "dɔɡz".
  if (in(kSibilant, *last)) return std::string(pronunciation) + "ɪz";
  if (in(kVoiceless, *last)) return std::string(pronunciation) + "s";
  return std::string(pronunciation) + "z";
}

// Parts keep their order and together make up the whole word. In "openHTMLFile" the lower-case run
// gives "open", the capitals "HTMLF" give up their last letter to yield "HTML", and that letter
// starts "File".
std::vector<std::string> LuxTtsG2p::splitCamelCase(std::string_view word) {
  const auto s = text::scalars(word);
  std::vector<std::string> parts;
  const auto add = [&](size_t from, size_t to) {
    if (to > from) parts.push_back(text::utf8(std::u32string_view(s).substr(from, to - from)));
  };
  size_t i = 0;
  while (i < s.size()) {
    if (isUpper(s[i])) {
      size_t k = i;
      while (k < s.size() && isUpper(s[k])) ++k;
      if (k == s.size()) {
        add(i, k);
        i = k;
        continue;
      }
      if (isLower(s[k]) || s[k] == U'\'') {
        if (k - i > 1) add(i, k - 1);
        i = k - 1;  // the run's last capital begins the next part
      } else {
        // Capitals followed by something other than a lower-case letter or apostrophe keep their
        // last letter.
        add(i, k);
        i = k;
        continue;
      }
    }
    size_t end = i + 1;
    while (end < s.size() && (isLower(s[end]) || s[end] == U'\'')) ++end;
    add(i, end);
    i = end;
  }
  return parts;
}

// Leading stress marks are skipped because the variant rules compare sounds, not stress; a reading
// with no sound gives nullopt.
std::optional<std::string> LuxTtsG2p::firstPhoneme(std::string_view pronunciation) {
  for (char32_t c : text::scalars(pronunciation)) {
    if (!in(kStress, c)) return text::utf8(c);
  }
  return std::nullopt;
}

// Called when the dictionary has no row for the word. It tries the stem of a possessive or plural,
// then spells capitals, then splits at inner capitals.
std::string LuxTtsG2p::unknownWordPronunciation(std::string_view word) const {
  const std::string w = straightened(lower(word));
  // Both endings are two characters, so "dog's" and "dogs'" each leave "dog", whose middle form
  // then gets the plural sound.
  for (std::string_view ending : {"'s", "s'"}) {
    if (endsWith(w, ending)) {
      if (const Row* row = lookupRow(w.substr(0, w.size() - 2))) return appendPluralSuffix(row->mid);
    }
  }
  if (endsWith(w, "s")) {
    if (const Row* row = lookupRow(w.substr(0, w.size() - 1))) return appendPluralSuffix(row->mid);
  }
  const auto scalars = text::scalars(word);
  const bool allUpper = std::all_of(scalars.begin(), scalars.end(), [](char32_t c) {
    return u_toupper(static_cast<UChar32>(c)) == static_cast<UChar32>(c);
  });
  if (scalars.size() > 1 && allUpper && word.find('\'') == std::string_view::npos) return spellLetters(word);
  const auto parts = splitCamelCase(word);
  // A single part cannot be split further and is spelled out. This also ends the recursion below,
  // since with two or more parts each is shorter than the word.
  if (parts.size() < 2) return spellLetters(word);
  std::string out;
  for (const auto& part : parts) {
    std::string reading;
    const auto ps = text::scalars(part);
    // A lone letter is read by its name with primary stress instead of being looked up as a word.
    if (ps.size() == 1 && isLetter(ps[0])) {
      auto it = letters.find(lower(part));
      reading = insertStress(it == letters.end() ? "" : it->second, kPrimary);
    } else if (const Row* row = lookupRow(part)) {
      reading = row->mid;
    } else {
      reading = unknownWordPronunciation(part);
    }
    out += (out.empty() ? "" : " ") + reading;
  }
  return out;
}

// Gives the word under which the context lists are searched, reducing contractions to their verb:
// "doesn't" to "does", "they'll" to "will". A lower-case "i" has no key, so only the capital
// counts.
std::optional<std::string> LuxTtsG2p::contextKey(std::string_view word) {
  const std::string w = straightened(lower(word));
  if (w == "i" && word != "I") return std::nullopt;
  // These need a table because cutting "n't" would leave "wo", "ca" and "sha".
  static const std::map<std::string, std::string, std::less<>> contractions{
      {"won't", "will"}, {"can't", "can"}, {"shan't", "shall"}};
  if (auto it = contractions.find(w); it != contractions.end()) return it->second;
  if (endsWith(w, "n't")) return w.substr(0, w.size() - 3);
  if (endsWith(w, "'ll")) return std::string("will");
  if (endsWith(w, "'ve")) return std::string("have");
  if (endsWith(w, "'s")) return std::string("is");
  return w;
}

// Checked in order of priority, so a live verb counter beats past and noun. The `verbs` counter
// applies only to words ending in "s".
std::optional<std::string> LuxTtsG2p::contextTag(std::string_view word, const Counters& c) {
  if (c.verb > 0) return std::string("verb");
  if (c.verbs > 0 && endsWith(lower(word), "s")) return std::string("verb");
  if (c.past > 0) return std::string("past");
  if (c.noun > 0) return std::string("noun");
  return std::nullopt;
}

// ---- pronunciation of a run ----

struct LuxTtsG2p::Choice {
  bool atEnd = false;
  bool atStart = false;
  std::optional<std::string> next;  // first phoneme of the unit to the right
  // Readings are chosen from right to left, so this means that the unit to the right is set off by
  // a pause, which falls after the current one.
  bool afterPause = false;
  bool stressAhead = false;
  bool vowelNext() const {
    if (!next) return false;
    auto s = text::scalars(*next);
    return s.size() == 1 && in(kVowels, s[0]);
  }
};

// Forms are tried from most to least specific context, with `mid` as the last resort. The end of
// the run overrides everything else.
std::string LuxTtsG2p::rowVariant(const Row& row, Choice& c, bool allowStart) const {
  if (c.atEnd) return row.final.value_or(row.mid);
  const bool vowelNext = c.vowelNext();
  // The unstressed form is taken only while no unit to the right carries a primary stress and no
  // pause follows.
  if (row.unstr && !c.stressAhead && !c.afterPause) {
    c.stressAhead = false;
    std::string form = *row.unstr;
    // The unstressed form has no vowel variant of its own, so the change that turns `mid` into
    // `vowel` is copied onto it. With mid "æt", vowel "æɾ" and unstressed "ət", the shared final
    // "t" becomes a flap and gives "əɾ"; an added "ɹ" is carried over in the same way.
    if (row.vowel && vowelNext && !row.mid.empty()) {
      const std::string L = text::utf8(*lastScalar(row.mid));
      if (*row.vowel == row.mid + "ɹ" && endsWith(form, L)) form += "ɹ";
      else if (*row.vowel == dropLast(row.mid, 1) + "ɾ" && endsWith(form, L)) form = dropLast(form, 1) + "ɾ";
    }
    return form;
  }
  if (c.afterPause) return row.pause.value_or(row.mid);
  if (c.next && *c.next == "ɹ" && row.rvar) return *row.rvar;
  if (vowelNext && row.vowel) return *row.vowel;
  if (allowStart && c.atStart && row.start) return *row.start;
  return row.mid;
}

std::string LuxTtsG2p::wordPronunciation(std::string_view text, const std::optional<std::string>& tag,
                                         Choice& c) const {
  // This comes before the dictionary, so capitals are spelled out even when a row exists, unless
  // `allcapsWords` lists the word.
  if (isAllCapsWord(text) && !allcapsWords.count(lower(text))) return spellLetters(text);
  if (tag) {
    if (auto h = homographs.find(lower(text)); h != homographs.end()) {
      // A homograph reading is returned as it is, without the positional variants of rowVariant.
      if (auto r = h->second.find(*tag); r != h->second.end()) return r->second;
    }
  }
  const Row* row = lookupRow(text);
  if (!row) return unknownWordPronunciation(text);
  return rowVariant(*row, c, true);
}

std::string LuxTtsG2p::phrasePronunciation(const PhraseEntry& e, const std::vector<std::string>& words,
                                           const Choice& c) const {
  const auto first = words.empty() ? std::u32string() : text::scalars(words.front());
  const bool capFirst = !first.empty() && isUpper(first[0]);
  if (c.atStart) {
    if (capFirst && e.startcap) return *e.startcap;
    if (e.start) return *e.start;
  }
  // At the end of a run only `final` fits. Without it the `mid` forms are skipped and the phrase
  // is built word by word, so that its last word can take its own final form.
  if (c.atEnd && e.final) return *e.final;
  if (c.next && !c.atEnd && !c.afterPause) {
    if (*c.next == "ɹ" && e.rvar) return *e.rvar;
    if (c.vowelNext() && e.vowel) return *e.vowel;
  }
  if (!c.atEnd) {
    if (capFirst && e.midcap) return *e.midcap;
    if (e.mid) return *e.mid;
  }
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    const Row* row = lookupRow(words[i]);
    std::string reading;
    if (!row) reading = unknownWordPronunciation(words[i]);
    else if (c.atEnd && i + 1 == words.size()) reading = row->final.value_or(row->mid);
    else reading = row->mid;
    out += (i ? " " : "") + reading;
  }
  return out;
}

std::string LuxTtsG2p::hyphenPronunciation(const std::vector<std::string>& words, Choice& c) const {
  std::string joined;
  for (size_t i = 0; i < words.size(); ++i) joined += (i ? "-" : "") + words[i];
  // A row for the whole compound wins over its parts.
  if (const Row* row = lookupRow(joined)) return rowVariant(*row, c, true);
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    const Row* row = lookupRow(words[i]);
    // Parts are joined without a space. Inner parts take the middle form, and only the last one
    // reacts to what follows; it gets no start form because it never begins the run.
    if (i + 1 < words.size()) {
      out += row ? row->mid : unknownWordPronunciation(words[i]);
    } else if (isAllCapsWord(words[i]) && !allcapsWords.count(lower(words[i]))) {
      out += spellLetters(words[i]);
    } else if (!row) {
      out += unknownWordPronunciation(words[i]);
    } else {
      out += rowVariant(*row, c, false);
    }
  }
  return out;
}

// Returns one reading per unit, so a matched phrase of three words gives one string. Three passes
// are needed: tagging looks at the words before, while the choice of form depends on the reading
// already chosen to the right.
std::vector<std::string> LuxTtsG2p::pronounceRun(const std::vector<Item>& items, const std::vector<bool>& quoteFlags,
                                                 bool runInitial) const {
  enum class Kind { phrase, word, hyph, literal };
  struct Unit {
    Kind kind;
    const PhraseEntry* entry = nullptr;
    size_t first = 0, count = 1;
    std::optional<std::string> tag;
    bool pause = false;
  };
  const size_t n = items.size();
  const auto quoted = [&](size_t i) { return i < quoteFlags.size() && quoteFlags[i]; };

  // Pass 1: phrases, longest first.
  std::vector<Unit> units;
  for (size_t j = 0; j < n;) {
    const Item& item = items[j];
    if (item.kind != Item::Kind::word) {
      units.push_back({item.kind == Item::Kind::hyph ? Kind::hyph : Kind::literal, nullptr, j, 1, {}, false});
      ++j;
      continue;
    }
    // The window shrinks from the longest allowed phrase down to two words; a single word never
    // counts as a phrase.
    const size_t e = std::min(n - j, static_cast<size_t>(std::max(maxPhraseLength, 1)));
    bool matched = false;
    for (size_t v = e; v >= 2 && !matched; --v) {
      bool words = true;
      std::string key;
      for (size_t k = j; k < j + v && words; ++k) {
        // A phrase may begin at a quoted word but may not run across a later quote mark.
        words = items[k].kind == Item::Kind::word && (k == j || !quoted(k));
        key += (k == j ? "" : " ") + lower(items[k].text);
      }
      if (!words) continue;
      auto it = phrases.find(key);
      if (it == phrases.end()) continue;
      const PhraseEntry& p = it->second;
      const bool atStart = runInitial && j == 0;
      const bool atEnd = j + v == n;
      const bool hasMid = p.mid || p.midcap || p.vowel || p.rvar;
      // An entry is taken only if it has some form for this position; otherwise shorter phrases
      // are tried. One with nothing but a final form cannot match in the middle of a run.
      const bool usable = hasMid || (atEnd && p.final) || (atStart && (p.start || p.startcap));
      if (!usable || (p.atEndOnly && !atEnd && !hasMid)) continue;
      units.push_back({Kind::phrase, &p, j, v, {}, false});
      j += v;
      matched = true;
    }
    if (!matched) {
      units.push_back({Kind::word, nullptr, j, 1, {}, false});
      ++j;
    }
  }

  // Pass 2: tags and pause marks, left to right.
  Counters counters;
  int sincePause = 0;
  for (auto& unit : units) {
    const size_t s = unit.first;
    // Counts the items since the last pause; a quote mark counts as a pause and restarts it.
    const int c = quoted(s) ? 0 : sincePause;
    if (unit.kind == Kind::word) {
      // The tag is read before this word updates the counters, so it depends only on earlier
      // words.
      unit.tag = contextTag(items[s].text, counters);
      // If "and" is a pause word, then in "cats dogs and birds" two items precede it and one
      // follows, so it is marked and "dogs" takes its pause form. With fewer than two items before
      // it, or none after, there is no pause.
      if (pauseWords.count(lower(items[s].text)) && c >= 2 && s + 1 != n) {
        unit.pause = true;
        sincePause = 0;
      } else {
        sincePause = c;
      }
    } else {
      sincePause = c;
    }
    for (size_t i = s; i < s + unit.count; ++i) {
      if (items[i].kind == Item::Kind::word) {
        const auto k = contextKey(items[i].text);
        if (k) {
          // The first list that holds the key wins. The word that sets a counter usually also
          // lowers it below, so 2 reaches one following word and 3 reaches two. If "to" is in
          // `verbf`, "to read" tags "read" as a verb.
          if (pastf.count(*k)) {
            counters.verb = 0, counters.noun = 0, counters.past = 3;
          } else if (verbf.count(*k)) {
            counters.verb = 2, counters.verbs = 0, counters.noun = 0;
          } else if (verbsf.count(*k)) {
            counters = {0, 2, 0, 0};
          } else if (nounf.count(*k)) {
            counters = {0, 0, 2, 0};
          }
        }
        // Words in `verbextend` leave the counters alone, so a context can reach past them to a
        // later word.
        if (!k || !verbextend.count(*k)) {
          for (int* v : {&counters.verb, &counters.verbs, &counters.noun, &counters.past}) {
            if (*v > 0) --*v;
          }
        }
      }
      if (!unit.pause) ++sincePause;
    }
  }

  // Pass 3: readings, right to left, each seeing what follows it.
  std::vector<std::string> out(units.size());
  std::optional<std::string> next;
  bool afterPause = false, stressAhead = false, anyStressAhead = false;
  // The right neighbour has to be settled first, because its chosen reading supplies `next`. In
  // "the apple", a reading "ˈæpəl" gives "æ", which lets "the" take its vowel form.
  for (size_t u = units.size(); u-- > 0;) {
    const Unit& unit = units[u];
    Choice c;
    c.atEnd = unit.first + unit.count == n;
    c.atStart = runInitial && unit.first == 0;
    c.next = next;
    c.afterPause = afterPause;
    std::string reading;
    switch (unit.kind) {
      case Kind::phrase: {
        std::vector<std::string> words;
        for (size_t i = unit.first; i < unit.first + unit.count; ++i) words.push_back(items[i].text);
        reading = phrasePronunciation(*unit.entry, words, c);
        break;
      }
      case Kind::word:
        c.stressAhead = stressAhead;
        reading = wordPronunciation(items[unit.first].text, unit.tag, c);
        stressAhead = c.stressAhead;
        break;
      case Kind::hyph:
        c.stressAhead = anyStressAhead;
        reading = hyphenPronunciation(items[unit.first].words, c);
        stressAhead = anyStressAhead;
        break;
      case Kind::literal: reading = items[unit.first].text; break;
    }
    next = firstPhoneme(reading);
    // Stored for the unit to the left, which is handled in the next step.
    afterPause = unit.pause || quoted(unit.first);
    if (reading.find(kPrimary) != std::string::npos) stressAhead = anyStressAhead = true;
    out[u] = std::move(reading);
  }
  return out;
}

}  // namespace sonvexa::tts
