/*
 * Converts French text to phonemes in passes over a token list: tokens become items through fixed
 * expressions, letter spelling or word lookup, then neighbouring items are linked by liaison, and
 * last the items are joined with spaces. Words are found through a caller-supplied lookup
 * function, and the source of an answer decides its treatment: lexicon phonemes only have their
 * stress redone, others first go through corrections based on sound and spelling. The class method
 * at the end runs all this twice under a lock. The first run only gathers unknown words, which are
 * put to the fallback and cached; the second produces the result, so a fallback error is returned
 * before that run starts.
 */
#include "speech/tts/kokoro/frontends/french/french_g2p.h"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <set>

#include "speech/tts/kokoro/kokoro_types.h"

namespace sonvexa::tts {

namespace FrenchPhonology {

namespace {

using U32 = std::u32string;

U32 u32(std::string_view s) {
  const auto v = utf8Scalars(s);
  return U32(v.begin(), v.end());
}
std::string u8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) appendUtf8(out, c);
  return out;
}

// Nasal vowels are a base vowel plus the combining tilde U+0303, so the base alone is tested here,
// and the tilde counts as neither vowel nor consonant.
bool isVowel(char32_t c) { return U32(U"aeiouyøœɛɔɑəɜ").find(c) != U32::npos; }
bool isConsonant(char32_t c) { return U32(U"bdfɡklmnpstvzʃʒʁjwɲŋ").find(c) != U32::npos; }
bool isLiquidGlide(char32_t c) { return c == U'ʁ' || c == U'l' || c == U'j'; }
bool isStress(char32_t c) { return c == U'ˈ' || c == U'ˌ'; }

icu::UnicodeString us(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}
std::string fromUs(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

// The matcher keeps a reference to input, which has to outlive it; callers therefore hold the
// string in a local declared before the matcher. A pattern that can't be compiled gives null,
// which they treat as no match or no change.
std::unique_ptr<icu::RegexMatcher> matcher(const char* pattern, const icu::UnicodeString& input) {
  UErrorCode status = U_ZERO_ERROR;
  auto m = std::make_unique<icu::RegexMatcher>(icu::UnicodeString::fromUTF8(pattern), input, 0, status);
  if (U_FAILURE(status)) return nullptr;
  return m;
}

bool matches(std::string_view s, const char* pattern) {
  const icu::UnicodeString input = us(s);
  auto m = matcher(pattern, input);
  UErrorCode status = U_ZERO_ERROR;
  return m && m->find(status) && U_SUCCESS(status);
}

std::string replace(std::string_view s, const char* pattern, const char* replacement, bool all) {
  const icu::UnicodeString input = us(s);
  auto m = matcher(pattern, input);
  if (!m) return std::string(s);
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString out = all ? m->replaceAll(icu::UnicodeString::fromUTF8(replacement), status)
                                     : m->replaceFirst(icu::UnicodeString::fromUTF8(replacement), status);
  return U_SUCCESS(status) ? fromUs(out) : std::string(s);
}

std::vector<std::string> regexCaptures(std::string_view s, const char* pattern) {
  std::vector<std::string> out;
  const icu::UnicodeString input = us(s);
  auto m = matcher(pattern, input);
  if (!m) return out;
  UErrorCode status = U_ZERO_ERROR;
  while (m->find(status) && U_SUCCESS(status)) out.push_back(fromUs(m->group(1, status)));
  return out;
}

std::optional<char32_t> firstPhoneme(std::string_view s) {
  for (char32_t c : utf8Scalars(s))
    if (!isStress(c)) return c;
  return std::nullopt;
}
// For a nasal ending this returns the tilde, not the vowel under it; liaisonForm tests for that
// value.
std::optional<char32_t> lastPhoneme(std::string_view s) {
  const auto v = utf8Scalars(s);
  for (auto it = v.rbegin(); it != v.rend(); ++it)
    if (!isStress(*it)) return *it;
  return std::nullopt;
}

// Finds the vowel that carries the stress: the last one or, if that is a schwa, the vowel before
// it. "tablə" gives 1, the a; "kə" has no other vowel, so its schwa is used. Without a vowel there
// is no index.
std::optional<size_t> stressIndex(const U32& s) {
  for (size_t i = s.size(); i-- > 0;) {
    if (!isVowel(s[i])) continue;
    if (s[i] != U'ə') return i;
    for (size_t j = i; j-- > 0;)
      if (isVowel(s[j])) return j;
    return i;
  }
  return std::nullopt;
}

const std::map<std::string, std::string>& letterNames() {
  static const std::map<std::string, std::string> m = {
      {"a", "a"},  {"b", "be"},      {"c", "se"},  {"d", "de"},    {"e", "ə"},  {"f", "ɛf"}, {"g", "ʒe"},
      {"h", "aʃ"}, {"i", "i"},       {"j", "ʒi"},  {"k", "ka"},    {"l", "ɛl"}, {"m", "ɛm"}, {"n", "ɛn"},
      {"o", "o"},  {"p", "pe"},      {"q", "ky"},  {"r", "ɛʁ"},    {"s", "ɛs"}, {"t", "te"}, {"u", "y"},
      {"v", "ve"}, {"w", "dubləve"}, {"x", "iks"}, {"y", "iɡʁɛk"}, {"z", "zɛd"}};
  return m;
}

// Words that gain a z in liaison. The set is consulted before the pattern that blocks endings in
// is, us and és, which would otherwise stop "nous" or "jamais".
const std::set<std::string>& liaisonZ() {
  static const std::set<std::string> s = {"plus",     "nous",   "vous",  "sous",  "dans", "pas",    "mais",
                                          "très",     "jamais", "trois", "moins", "puis", "depuis", "alors",
                                          "toujours", "après",  "dès",   "chez",  "assez"};
  return s;
}
const std::set<std::string>& liaisonT() {
  static const std::set<std::string> s = {"tout", "sont",  "ont",    "fait",  "peut",  "doit",    "vont",   "font",
                                          "dont", "quand", "grand",  "petit", "avant", "pendant", "devant", "était",
                                          "est",  "soit",  "furent", "sept",  "huit",  "vingt",   "fort",   "trop"};
  return s;
}
const std::set<std::string>& liaisonN() {
  static const std::set<std::string> s = {"en",    "on",   "un",  "bien",    "son",   "mon", "ton",
                                          "aucun", "rien", "bon", "certain", "plein", "lun"};
  return s;
}

// Consulted ahead of the lexicon. These values are reported as non-lexicon phonemes, so they still
// pass through adaptPhonemes, and they never mark an aspirated h.
const std::map<std::string, std::string>& wordOverrides() {
  static const std::map<std::string, std::string> m = {
      {"est", "ɛ"},   {"fils", "fis"}, {"eu", "y"},   {"plus", "ply"}, {"y", "i"},  {"eus", "y"},
      {"tous", "tu"}, {"os", "ɔs"},    {"eut", "y"},  {"un", "œ̃"},     {"ai", "e"}, {"août", "ut"},
      {"six", "sis"}, {"es", "ɛ"},     {"ces", "se"}, {"dix", "dis"},  {"as", "a"}, {"pays", "pɛi"}};
  return m;
}
const std::map<std::string, std::string>& elisionPrefixes() {
  static const std::map<std::string, std::string> m = {
      {"jusqu", "ʒysk"}, {"l", "l"},          {"n", "n"}, {"lorsqu", "lɔʁsk"}, {"d", "d"},
      {"s", "s"},        {"puisqu", "pɥisk"}, {"j", "ʒ"}, {"t", "t"},          {"quoiqu", "kwak"},
      {"m", "m"},        {"c", "s"},          {"qu", "k"}};
  return m;
}
const std::set<std::string>& hyphenClitics() {
  static const std::set<std::string> s = {"il", "ils", "on", "vous", "nous", "tu",  "le",
                                          "la", "les", "en", "y",    "lui",  "leur"};
  return s;
}
const std::set<std::string>& boundaryPunctuation() {
  static const std::set<std::string> s = {",", ".", "!", "?", ";", ":", "—", "…", "(", ")", "\"", "“", "”"};
  return s;
}
const std::set<std::string>& secondaryStressWords() {
  static const std::set<std::string> s = {
      "avec",   "aussi",  "plusieurs", "cela",    "ainsi",    "beaucoup", "après",   "plupart",   "quelques",
      "encore", "soit",   "assez",     "parmi",   "toujours", "afin",     "presque", "alors",     "avant",
      "mieux",  "durant", "tandis",    "rien",    "depuis",   "comment",  "quelque", "néanmoins", "jamais",
      "loin",   "autour", "toutefois", "lorsque", "puisque",  "lui"};
  return s;
}
// Words in this set go unstressed inside a sentence, but take primary stress right before boundary
// punctuation or at the end of the text.
const std::set<std::string>& functionWords() {
  static const std::set<std::string> s = {
      "de",    "les",    "la",     "et",     "le",    "des",    "à",      "un",   "est", "du",     "en",     "une",
      "que",   "qui",    "a",      "il",     "pour",  "dans",   "plus",   "sur",  "au",  "ce",     "ou",     "se",
      "qu",    "leur",   "aux",    "par",    "comme", "mais",   "autres", "vous", "ne",  "tout",   "y",      "ils",
      "on",    "leurs",  "peu",    "tous",   "son",   "elle",   "cette",  "car",  "ces", "sa",     "autre",  "elles",
      "toute", "ses",    "chaque", "sans",   "sous",  "nous",   "entre",  "très", "nos", "dont",   "où",     "vos",
      "tel",   "quand",  "lors",   "vers",   "eu",    "toutes", "tels",   "près", "non", "celles", "furent", "me",
      "ceux",  "notre",  "quel",   "cet",    "telle", "quelle", "je",     "ni",   "mes", "chez",   "ça",     "quant",
      "dès",   "votre",  "faut",   "sommes", "l",     "d",      "j",      "m",    "n",   "s",      "t",      "c",
      "jusqu", "lorsqu", "puisqu", "te",     "tu",    "mon",    "ma",     "ton",  "ta",  "pas",    "contre"};
  return s;
}

// For a mark, phonemes holds the mark itself. For a fixed expression, word holds only its last
// word, because liaison looks at the final spelling.
struct Item {
  bool isWord = false;
  std::string phonemes, word;
  bool hAspire = false, spaceBefore = false;
};

bool startsLinkable(const std::string& phonemes) {
  auto f = firstPhoneme(phonemes);
  return f && (isVowel(*f) || *f == U'w' || *f == U'j');
}

std::vector<std::string> splitOn(const std::string& s, const std::string& marks) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (marks.find(c) != std::string::npos) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Returns the phonemes with their stress, and whether the word has an aspirated h. A compound that
// lookup doesn't know is built from its pieces without stress, then stressed once as a whole; the
// pieces hold no separators, so the recursion is one level deep. An unknown simple word gives an
// empty string, which the output loop skips.
std::pair<std::string, bool> convertWord(const std::string& word, StressMode mode, const Lookup& lookup) {
  if (auto r = lookup(word)) {
    if (r->fromLexicon) {
      // A stress mark from the lexicon is kept only when primary stress is wanted. In the other
      // modes the marks are removed first, since an existing ˈ would survive in an unstressed
      // word.
      if (mode == StressMode::primary && r->phonemes.find("ˈ") != std::string::npos) return {r->phonemes, r->hAspire};
      return {insertStress(stripStress(r->phonemes), mode), r->hAspire};
    }
    // Must be read before adaptPhonemes, which removes the ʼ.
    const bool aspirated = r->phonemes.rfind("ʼ", 0) == 0;
    return {insertStress(adaptPhonemes(r->phonemes, word), mode), aspirated};
  }
  if (word.find('-') != std::string::npos || word.find('\'') != std::string::npos) {
    std::string joined;
    for (const auto& piece : splitOn(word, "-'")) joined += convertWord(piece, StressMode::none, lookup).first;
    return {insertStress(joined, mode), false};
  }
  return {"", false};
}

std::string lower(const std::string& s) { return unicode_text::lower(s); }

}  // namespace

std::string stripStress(std::string_view s) {
  std::string out;
  for (char32_t c : utf8Scalars(s))
    if (!isStress(c)) appendUtf8(out, c);
  return out;
}

// Puts the mark directly before the stressed vowel, not at the start of the syllable: "bɔ̃ʒuʁ"
// becomes "bɔ̃ʒˈuʁ". Marks already present stay in place.
std::string insertStress(std::string_view phonemes, StressMode mode) {
  if (mode == StressMode::none) return std::string(phonemes);
  U32 s = u32(phonemes);
  auto at = stressIndex(s);
  if (!at) return std::string(phonemes);
  s.insert(*at, 1, mode == StressMode::primary ? U'ˈ' : U'ˌ');
  return u8(s);
}

// The order of the steps matters: symbols are unified first because the consonant class knows only
// the script ɡ, and each rule works on the result of the ones before it. With an empty word the
// rules that need a spelling match do nothing, which is how elision prefixes use it.
std::string adaptPhonemes(std::string_view raw, std::string_view word) {
  U32 s;
  for (char32_t c : utf8Scalars(raw)) {
    if (c == U'ʼ' || c == U'‿') continue;
    s += c == U'g' ? U'ɡ' : c == U'ɥ' ? U'y' : c;
  }
  std::string p = u8(s);
  // A b spelled before t, s or c is restored where the sounds have p: "obtenir" turns "ɔptəniʁ"
  // into "ɔbtəniʁ".
  if (matches(word, "b[tsc]")) p = replace(p, "p(?=[tsk])", "b", false);
  s = u32(p);
  const U32 w = u32(word);
  const auto in = [](char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; };
  // Restores a dropped schwa after the first consonant: "demain" with "dmɛ̃" becomes "dəmɛ̃". A
  // doubled consonant after the e, or a liquid or glide as second sound, blocks it. The size tests
  // come first because they guard the indexing.
  if (s.size() >= 2 && w.size() >= 3 && w[1] == U'e' && !in(w[0], U"aeiouy") && !in(w[2], U"aeiouysxz") &&
      (w.size() == 3 || w[2] != w[3]) && isConsonant(s[0]) && isConsonant(s[1]) && !isLiquidGlide(s[1]))
    s.insert(1, 1, U'ə');
  p = u8(s);
  // An e before a doubled consonant is made open: "message" has ss, so "mesaʒ" becomes "mɛsaʒ". A
  // spelled rr has to be searched for as ʁ.
  for (const std::string& cap : regexCaptures(word, "e(ll|ss|tt|nn|mm|rr)")) {
    const std::string c = cap == "rr" ? "ʁ" : cap.substr(0, 1);
    const size_t at = p.find("e" + c);
    if (at != std::string::npos) p.replace(at, 1, "ɛ");
  }
  s = u32(p);
  const auto S = stressIndex(s);
  const bool noDoubleO = !matches(word, "o(mm|nn|pp|ll|tt|rr|ff|cc)");
  const bool wordHasOe = w.find(U'œ') != U32::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool nasal = i + 1 < s.size() && s[i + 1] == 0x303;
    // Before the stressed vowel œ becomes ø. From the stressed vowel on, that happens only when v,
    // p, t or b follows and the spelling has no œ: "neuve" goes from "nœv" to "nøv", while "œuvre"
    // keeps its vowel.
    if (s[i] == U'œ' && !nasal) {
      if (!S || i < *S) {
        s[i] = U'ø';
      } else if (i + 1 < s.size() && in(s[i + 1], U"vptb") && !wordHasOe) {
        s[i] = U'ø';
      }
    } else if (s[i] == U'ɔ' && !nasal && S && i < *S && noDoubleO) {
      // Before the stress, ɔ becomes o only in an open syllable: "moment" goes from "mɔmɑ̃" to
      // "momɑ̃", but in "pɔʁtabl" the ʁ and t close the syllable and ɔ stays.
      const bool closed =
          i + 2 < s.size() && isConsonant(s[i + 1]) && isConsonant(s[i + 2]) && !isLiquidGlide(s[i + 2]);
      if (!closed) s[i] = U'o';
    }
  }
  // Drops a schwa between single consonants with vowels on both sides: "samədi" becomes "samdi". i
  // starts at 2 because s[i - 2] is read, so the schwa of "dəmɛ̃" is kept. The size is read again
  // each round, since erase shortens the string.
  if (s.size() >= 5)
    for (size_t i = 2; i + 3 <= s.size(); ++i)
      if (s[i] == U'ə' && isConsonant(s[i - 1]) && isConsonant(s[i + 1]) && isVowel(s[i - 2]) && i + 2 < s.size() &&
          isVowel(s[i + 2]))
        s.erase(i, 1);
  p = u8(s);
  // Inside a word ɲ becomes "nj", so "aɲo" gives "anjo"; at the end the next line does this only
  // after a, e or ɛ, so "liɲ" keeps it.
  p = replace(p, "ɲ(?!$)", "nj", true);
  p = replace(p, "(?<=[aeɛ])ɲ$", "nj", false);
  p = replace(p, "(?<=[bdfɡkpstv][lʁ])ij(?=[aeiouyøœɛɔɑə])", "i", true);
  // A circumflex ô or û near the end lengthens a stressed o or y: "côte" turns "kot" into "koːt".
  // The pattern expects composed letters, which the NFC step in phonemize provides.
  if (matches(word, "[ôû][^aeiouyéèêàâîôû]*e?s?$")) {
    s = u32(p);
    if (auto at = stressIndex(s); at && (s[*at] == U'o' || s[*at] == U'y')) s.insert(*at + 1, 1, U'ː');
    p = u8(s);
  }
  return p;
}

// Adds or changes the final consonant heard before a vowel: "les" with "le" gives "lez". The last
// letter of the spelling picks the rule, and the last sound tells whether a consonant is already
// heard; without a rule the phonemes come back unchanged. The caller must have checked the next
// word, since it isn't seen here.
std::string liaisonForm(std::string_view wordIn, std::string_view phonemes) {
  std::string word;
  for (char c : wordIn)
    if (c != '\'') word += c;
  const U32 w = u32(word);
  const auto h = lastPhoneme(phonemes);
  if (w.empty() || !h) return std::string(phonemes);
  const char32_t last = w.back();
  const std::string p(phonemes);
  const auto endsWith = [&](const std::string& suffix) {
    return word.size() >= suffix.size() && word.compare(word.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  const auto replaceLast = [&](char32_t c) {
    U32 s = u32(p);
    s.back() = c;
    return u8(s);
  };
  if (last == U's' || last == U'x' || last == U'z') {
    if (*h == U's' || *h == U'z') {
      if (word == "six" || word == "dix") return replaceLast(U'z');
      if (endsWith("es")) return p + "z";
      return p;
    }
    if (liaisonZ().count(word)) return p + "z";
    if (matches(word, "(is|us|és)$")) return p;
    return p + "z";
  }
  // The n is added after the nasal vowel, which keeps its tilde: "un" goes from "œ̃" to "œ̃n".
  if (last == U'n') return liaisonN().count(word) && *h == 0x303 ? p + "n" : p;
  if (last == U't' || last == U'd') {
    // Covers verb endings such as "parlent", where "paʁl" gives "paʁlt". A word in -ent whose last
    // sound is no consonant falls through to the tests below.
    if (endsWith("ent") && isConsonant(*h)) return p + "t";
    if (*h == U't' || *h == U'd') return p;
    if (liaisonT().count(word)) return p + "t";
    if (matches(word, "(ait|aient|eut|ont)$")) return p + "t";
    return p;
  }
  if (last == U'f') return word == "neuf" && *h == U'f' ? replaceLast(U'v') : p;
  if (last == U'p') return (word == "trop" || word == "beaucoup") && *h != U'p' ? p + "p" : p;
  return p;
}

// Accepts capitals of two to five characters without a vowel, Y counted as one: "SNCF" is spelled,
// "ONU" is read as a word. A single capital is spelled if it has a letter name, except A and Y,
// which are also words.
bool isAcronym(std::string_view text) {
  if (unicode_text::upper(text) != text || unicode_text::lower(text) == text) return false;
  const auto chars = unicode_text::graphemes(text);
  if (chars.size() == 1) return letterNames().count(unicode_text::lower(chars[0])) && text != "A" && text != "Y";
  if (chars.size() <= 5) {
    const U32 vowels = U"AEIOUYÀÂÉÈÊËÎÏÔÛÙÜ";
    for (char32_t c : utf8Scalars(text))
      if (vowels.find(c) != U32::npos) return false;
    return true;
  }
  return false;
}

// Expects lower-case input, since the letter table has lower-case keys; characters without a name
// are skipped. Only the last letter gets primary stress: "sncf" gives "ˌɛsˌɛnsˌeˈɛf".
std::string spellAcronym(std::string_view word) {
  std::vector<std::string> names;
  for (const auto& c : unicode_text::graphemes(word))
    if (auto it = letterNames().find(c); it != letterNames().end()) names.push_back(it->second);
  std::string out;
  for (size_t i = 0; i < names.size(); ++i)
    out += insertStress(names[i], i + 1 < names.size() ? StressMode::secondary : StressMode::primary);
  return out;
}

std::optional<LookupResult> lookupWord(const std::string& word, const KokoroLexicon& lexicon) {
  if (auto it = wordOverrides().find(word); it != wordOverrides().end()) return LookupResult{false, it->second, false};
  if (auto p = lexicon.lookup(word)) return LookupResult{true, *p, lexicon.hAspireWords.count(lower(word)) > 0};
  return std::nullopt;
}

// Words keep their inner apostrophes and hyphens. Digits and underscores are dropped, but a space
// seen before them stays pending for the next token.
std::vector<Token> tokenize(std::string_view text) {
  const auto chars = unicode_text::graphemes(text);
  const auto isLetter = [&](size_t i) {
    return i < chars.size() && u_isalpha(static_cast<UChar32>(utf8Scalars(chars[i]).front()));
  };
  std::vector<Token> out;
  bool space = false;
  for (size_t i = 0; i < chars.size();) {
    const char32_t c = utf8Scalars(chars[i]).front();
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      space = true;
      ++i;
      continue;
    }
    if (isLetter(i)) {
      std::string w;
      while (isLetter(i)) w += chars[i++];
      while (i + 1 < chars.size() && (chars[i] == "'" || chars[i] == "-") && isLetter(i + 1)) {
        w += chars[i++];
        while (isLetter(i)) w += chars[i++];
      }
      // A trailing apostrophe stays on the word so that phonemize can tell an elided "l'" from the
      // letter l.
      if (i < chars.size() && chars[i] == "'") w += chars[i++];
      out.push_back({w, true, space});
      space = false;
      continue;
    }
    if (u_getNumericValue(static_cast<UChar32>(c)) != U_NO_NUMERIC_VALUE || c == U'_') {
      ++i;
      continue;
    }
    out.push_back({chars[i], false, space});
    space = false;
    ++i;
  }
  return out;
}

std::string phonemize(std::string_view input, const KokoroLexicon& lexicon, const Lookup& lookup) {
  std::string text = unicode_text::nfc(input);
  const auto replaceAll = [&](const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  };
  replaceAll("’", "'");
  replaceAll("«", "“");
  replaceAll("»", "”");
  const auto tokens = tokenize(text);
  static const std::vector<std::pair<std::vector<std::string>, std::string>> expressions = {
      {{"tout", "le", "monde"}, "tulmˈɔ̃d"},
      {{"parce", "que"}, "paʁskˌə"},
      {{"est-ce", "que"}, "ɛs kə"},
      {{"c'est-à-dire"}, "sɛtadˈiʁ"},
      {{"etc"}, "ɛtseteʁˈa"}};
  std::vector<Item> items;
  for (size_t t = 0; t < tokens.size(); ++t) {
    const Token& tok = tokens[t];
    if (!tok.isWord) {
      items.push_back({false, tok.text, "", false, tok.spaceBefore});
      continue;
    }
    bool matched = false;
    // Expressions match whole word tokens, ignoring case, and bypass lookup, acronym and stress
    // handling; t then skips the words used.
    for (const auto& [words, phon] : expressions) {
      if (t + words.size() > tokens.size()) continue;
      bool ok = true;
      for (size_t k = 0; k < words.size() && ok; ++k)
        ok = tokens[t + k].isWord && lower(tokens[t + k].text) == words[k];
      if (!ok) continue;
      items.push_back({true, phon, lower(tokens[t + words.size() - 1].text), false, tok.spaceBefore});
      t += words.size() - 1;
      matched = true;
      break;
    }
    if (matched) continue;
    std::string w = lower(tok.text);
    const bool endedWithApostrophe = !w.empty() && w.back() == '\'';
    while (!w.empty() && w.back() == '\'') w.pop_back();
    if (isAcronym(tok.text)) {
      items.push_back({true, spellAcronym(w), w, false, tok.spaceBefore});
      continue;
    }
    std::string prefix, remainder = w;
    if (endedWithApostrophe && elisionPrefixes().count(w)) {
      prefix = elisionPrefixes().at(w);
      remainder.clear();
    } else if (w.find('\'') != std::string::npos && !lexicon.lookup(w)) {
      const size_t q = w.find('\'');
      if (auto it = elisionPrefixes().find(w.substr(0, q)); it != elisionPrefixes().end()) {
        prefix = it->second;
        remainder = w.substr(q + 1);
      }
    }
    // An elision still in the remainder is ignored when choosing the stress: a "qu'il" kept whole
    // by the lexicon is classed as "il".
    std::string stressWord = remainder;
    if (const size_t q = remainder.find('\'');
        q != std::string::npos && elisionPrefixes().count(remainder.substr(0, q)))
      stressWord = remainder.substr(q + 1);
    const StressMode cls = functionWords().count(stressWord)          ? StressMode::none
                           : secondaryStressWords().count(stressWord) ? StressMode::secondary
                                                                      : StressMode::primary;
    const std::string next = t + 1 < tokens.size() ? tokens[t + 1].text : ".";
    const StressMode mode = cls != StressMode::primary && boundaryPunctuation().count(next) ? StressMode::primary : cls;
    std::string phon;
    bool aspirated = false;
    // Pieces of a primary-stressed hyphenated word are converted one by one. With "va" and "il" as
    // lookup results, "va-t-il" gives "vˈatil": the first piece is stressed, the linking t is
    // taken literally and the pronoun stays unstressed. In the other modes convertWord gets the
    // whole word.
    if (remainder.find('-') != std::string::npos && mode == StressMode::primary) {
      const auto pieces = splitOn(remainder, "-");
      std::vector<std::pair<std::string, bool>> conv;
      for (size_t k = 0; k < pieces.size(); ++k) {
        const std::string& piece = pieces[k];
        if (k == 0) {
          conv.push_back(
              convertWord(piece, functionWords().count(piece) ? StressMode::none : StressMode::primary, lookup));
        } else if (piece == "t") {
          conv.push_back({"t", false});
        } else if (piece == "je" || piece == "ce") {
          conv.push_back({piece == "je" ? "ʒ" : "s", false});
        } else if (hyphenClitics().count(piece)) {
          conv.push_back(convertWord(piece, StressMode::none, lookup));
        } else {
          conv.push_back(convertWord(
              piece, piece == "moi" || piece == "toi" ? StressMode::secondary : StressMode::primary, lookup));
        }
      }
      for (size_t k = 0; k < conv.size(); ++k) {
        std::string part = conv[k].first;
        // Liaison also works inside the compound: "vas-y" with "va" and "i" gives "vˈazi".
        if (k + 1 < conv.size() && !conv[k + 1].second && startsLinkable(conv[k + 1].first))
          part = liaisonForm(pieces[k], part);
        phon += part;
      }
      aspirated = !conv.empty() && conv[0].second;
    } else if (!remainder.empty()) {
      std::tie(phon, aspirated) = convertWord(remainder, mode, lookup);
    }
    if (!prefix.empty()) phon = adaptPhonemes(prefix, "") + phon;
    items.push_back({true, phon, stressWord, aspirated, tok.spaceBefore});
  }
  // Liaison into a following word that starts with a vowel or glide and has no aspirated h.
  for (size_t i = 0; i + 1 < items.size(); ++i)
    if (items[i].isWord && items[i + 1].isWord && !items[i + 1].hAspire && startsLinkable(items[i + 1].phonemes))
      items[i].phonemes = liaisonForm(items[i].word, items[i].phonemes);
  std::string out;
  bool pendingSpace = false, lastWasWord = false, emitted = false;
  for (const auto& it : items) {
    // The flag is kept when an item without phonemes is skipped, so the words around an unknown
    // one stay apart. Two words in a row get a space even when the text had none.
    pendingSpace = pendingSpace || it.spaceBefore;
    if (it.phonemes.empty()) continue;
    if (emitted && (pendingSpace || (it.isWord && lastWasWord))) out += " ";
    out += it.phonemes;
    emitted = true;
    lastWasWord = it.isWord;
    pendingSpace = false;
  }
  return out;
}

}  // namespace FrenchPhonology

Result<std::string> FrenchG2P::phonemize(std::string_view text) {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> missing;
  (void)FrenchPhonology::phonemize(text, m_lexicon, [&](const std::string& w) {
    auto r = FrenchPhonology::lookupWord(w, m_lexicon);
    if (!r) missing.push_back(w);
    return r;
  });
  // An unknown hyphenated word lands in the list before its pieces; the letters test skips the
  // compound and lets the pieces through. Repeats are caught by the cache.
  for (const auto& w : missing) {
    if (m_fallbackCache.count(w)) continue;
    bool letters = !w.empty();
    for (const auto& c : unicode_text::graphemes(w))
      letters = letters && u_isalpha(static_cast<UChar32>(utf8Scalars(c).front()));
    if (!letters || !m_fallback) continue;
    auto answer = m_fallback(w);
    if (!answer) return fail(answer.error());
    // No answer is stored as an empty string, so the word isn't asked again, and the lookup below
    // treats it as unknown. An error is not stored, so a later call asks again.
    m_fallbackCache[w] = answer->value_or("");
  }
  return FrenchPhonology::phonemize(
      text, m_lexicon, [&](const std::string& w) -> std::optional<FrenchPhonology::LookupResult> {
        if (auto r = FrenchPhonology::lookupWord(w, m_lexicon)) return r;
        if (auto it = m_fallbackCache.find(w); it != m_fallbackCache.end() && !it->second.empty())
          return FrenchPhonology::LookupResult{false, it->second, false};
        return std::nullopt;
      });
}

}  // namespace sonvexa::tts
