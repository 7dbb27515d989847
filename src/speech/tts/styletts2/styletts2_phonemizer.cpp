/*
 * Turns English text into a phoneme string and that string into the integer ids of a fixed symbol
 * table. phonemize trims, normalizes and tokenizes the text, then tries sources in order for each
 * token: punctuation as it stands, letter names for two fixed words, the lexicons, letter names
 * for acronyms, the word model, and last the raw token. encode passes the result to the cleaner,
 * which looks up each character. The tables are built once on first use, and ids follow from the
 * order of the symbol lists, so reordering a list changes what the acoustic model receives.
 */
#include "speech/tts/styletts2/styletts2_phonemizer.h"

#include <unicode/uchar.h>

#include "speech/foundation/app_logger.h"
#include "speech/tts/frontend/english_normalizer.h"
#include "speech/tts/frontend/unicode_text.h"
#include "speech/tts/styletts2/styletts2_constants.h"

namespace sonvexa::tts {

namespace {

const AppLogger& logger() {
  static const AppLogger log("StyleTTS2Phonemizer");
  return log;
}

std::string fromScalars(std::initializer_list<char32_t> scalars) {
  std::string out;
  for (char32_t c : scalars) out += text::utf8(c);
  return out;
}

// A character is classified by its first code point, so a letter followed by combining marks still
// counts as a letter. Empty input gives 0.
UChar32 firstScalar(std::string_view character) {
  const auto s = text::scalars(character);
  return s.empty() ? 0 : static_cast<UChar32>(s.front());
}

bool isWhitespace(std::string_view c) { return u_isUWhiteSpace(firstScalar(c)); }
bool isLetterOrNumber(std::string_view c) {
  const UChar32 u = firstScalar(c);
  // The numeric value test also admits characters that are not alphabetic, such as digits and the
  // fraction one half.
  return u != 0 && (u_isUAlphabetic(u) || u_getNumericValue(u) != U_NO_NUMERIC_VALUE);
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator = {}) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += separator;
    out += pieces[i];
  }
  return out;
}

// The range is half open and the second loop stops at a, so all-blank input ends with a equal to b
// and gives an empty string.
std::string trimmedWhitespace(std::string_view input) {
  const auto s = text::scalars(input);
  size_t a = 0, b = s.size();
  while (a < b && u_isUWhiteSpace(static_cast<UChar32>(s[a]))) ++a;
  while (b > a && u_isUWhiteSpace(static_cast<UChar32>(s[b - 1]))) --b;
  return text::utf8(std::u32string_view(s).substr(a, b - a));
}

// Counts user-perceived characters rather than bytes, so the cut cannot fall inside a multi-byte
// character.
std::string firstCharacters(std::string_view input, size_t count) {
  std::string out;
  size_t n = 0;
  for (const auto& c : text::graphemes(input)) {
    if (n++ == count) break;
    out += c;
  }
  return out;
}

const std::set<std::string, std::less<>>& punctuationSet() {
  static const std::set<std::string, std::less<>> set = [] {
    const auto chars = text::graphemes(StyleTTS2TextCleaner::punctuation());
    return std::set<std::string, std::less<>>(chars.begin(), chars.end());
  }();
  return set;
}

}  // namespace

// ---- symbol table ----

namespace StyleTTS2TextCleaner {

// The order fixes the ids: after the pad at 0, the semicolon is 1, the comma 3, the full stop 4
// and the blank, last of the sixteen, 16.
const std::string& punctuation() {
  static const std::string s = fromScalars(
      {0x3B, 0x3A, 0x2C, 0x2E, 0x21, 0x3F, 0xA1, 0xBF, 0x2014, 0x2026, 0x22, 0xAB, 0xBB, 0x201C, 0x201D, 0x20});
  return s;
}

// These follow the punctuation, so "A" has id 17, "a" 43 and "z" 68.
const std::string& letters() {
  static const std::string s = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  return s;
}

// The 109 code points give 108 symbols, because the first apostrophe and the combining mark 0x0329
// after it form one user-perceived character; the second apostrophe is a symbol of its own. With
// the pad, 16 punctuation marks and 52 letters that makes the 177 of vocabularySize. Removing the
// seeming duplicate would shift the last id.
const std::string& ipaLetters() {
  static const std::string s = fromScalars(
      {0x0251, 0x0250, 0x0252, 0x00E6, 0x0253, 0x0299, 0x03B2, 0x0254, 0x0255, 0x00E7, 0x0257, 0x0256, 0x00F0, 0x02A4,
       0x0259, 0x0258, 0x025A, 0x025B, 0x025C, 0x025D, 0x025E, 0x025F, 0x0284, 0x0261, 0x0260, 0x0262, 0x029B, 0x0266,
       0x0267, 0x0127, 0x0265, 0x029C, 0x0268, 0x026A, 0x029D, 0x026D, 0x026C, 0x026B, 0x026E, 0x029F, 0x0271, 0x026F,
       0x0270, 0x014B, 0x0273, 0x0272, 0x0274, 0x00F8, 0x0275, 0x0278, 0x03B8, 0x0153, 0x0276, 0x0298, 0x0279, 0x027A,
       0x027E, 0x027B, 0x0280, 0x0281, 0x027D, 0x0282, 0x0283, 0x0288, 0x02A7, 0x0289, 0x028A, 0x028B, 0x2C71, 0x028C,
       0x0263, 0x0264, 0x028D, 0x03C7, 0x028E, 0x028F, 0x0291, 0x0290, 0x0292, 0x0294, 0x02A1, 0x0295, 0x02A2, 0x01C0,
       0x01C1, 0x01C2, 0x01C3, 0x02C8, 0x02CC, 0x02D0, 0x02D1, 0x02BC, 0x02B4, 0x02B0, 0x02B1, 0x02B2, 0x02B7, 0x02E0,
       0x02E4, 0x02DE, 0x2193, 0x2191, 0x2192, 0x2197, 0x2198, 0x0027, 0x0329, 0x0027, 0x1D7B});
  return s;
}

const std::vector<std::string>& symbols() {
  static const std::vector<std::string> table = [] {
    std::vector<std::string> out{std::string(padSymbol)};
    for (const std::string* part : {&punctuation(), &letters(), &ipaLetters()}) {
      const auto chars = text::graphemes(*part);
      out.insert(out.end(), chars.begin(), chars.end());
    }
    return out;
  }();
  return table;
}

const std::map<std::string, int32_t, std::less<>>& dictionary() {
  static const std::map<std::string, int32_t, std::less<>> map = [] {
    std::map<std::string, int32_t, std::less<>> out;
    const auto& table = symbols();
    // If a symbol were listed twice, the later position would win. The pad symbol is entered as
    // well, so a "$" in the text encodes to 0.
    for (size_t i = 0; i < table.size(); ++i) out.insert_or_assign(table[i], static_cast<int32_t>(i));
    return out;
  }();
  return map;
}

// With the pad, "a." becomes 0, 43, 4. A letter carrying a combining mark is looked up as one
// unit, so it is dropped whole unless that exact combination is in the table.
std::vector<int32_t> encode(std::string_view text, bool prependPad) {
  const auto characters = text::graphemes(text);
  std::vector<int32_t> ids;
  ids.reserve(characters.size() + (prependPad ? 1 : 0));
  if (prependPad) ids.push_back(0);
  const auto& table = dictionary();
  for (const auto& c : characters)
    if (const auto it = table.find(c); it != table.end()) ids.push_back(it->second);
  return ids;
}

}  // namespace StyleTTS2TextCleaner

// ---- phonemizer ----

StyleTTS2Phonemizer::StyleTTS2Phonemizer(Lexicon wordToPhonemes, Lexicon caseSensitiveWordToPhonemes, WordG2P g2p)
    : m_words(std::move(wordToPhonemes)),
      m_caseSensitive(std::move(caseSensitiveWordToPhonemes)),
      m_g2p(std::move(g2p)) {
  // The shared model is asked for inside the lambda, so constructing a phonemizer does not touch
  // it.
  if (!m_g2p) m_g2p = [](const std::string& word) { return G2PModel::shared().phonemize(word); };
}

// For example "Well-known, isn't it?" gives "Well-known", ",", "isn't", "it" and "?".
std::vector<std::string> StyleTTS2Phonemizer::tokenize(std::string_view input) {
  std::vector<std::string> tokens;
  std::string word;
  const auto endWord = [&] {
    if (!word.empty()) tokens.push_back(std::move(word));
    // A moved-from string has an unspecified value, so it is cleared before the next word is
    // gathered.
    word.clear();
  };
  for (const auto& c : text::graphemes(input)) {
    if (isWhitespace(c)) {
      endWord();
    } else if (isLetterOrNumber(c) || c == "'" || c == "-") {
      word += c;
    } else {
      endWord();
      tokens.push_back(c);
    }
  }
  // A word that runs to the end of the input has no separator after it to close it.
  endWord();
  return tokens;
}

// "dA" becomes "deɪ". The replacements contain none of the five capitals, so expanding a string
// twice changes nothing further.
std::string StyleTTS2Phonemizer::expandDiphthongs(std::string_view phonemes) {
  std::string out;
  out.reserve(phonemes.size() + 8);
  for (char c : phonemes) {
    // The short forms are ASCII capitals, so a byte walk cannot split a multi-byte character.
    switch (c) {
      case 'A': out += "e\u026A"; break;
      case 'O': out += "o\u028A"; break;
      case 'I': out += "a\u026A"; break;
      case 'Y': out += "\u0254\u026A"; break;
      case 'W': out += "a\u028A"; break;
      default: out += c;
    }
  }
  return out;
}

// Hyphens go too, so "Well-Known" is looked up as "wellknown", and a token of hyphens alone gives
// an empty key.
std::string StyleTTS2Phonemizer::lexiconKey(std::string_view word) {
  std::string out;
  for (char32_t c : text::scalars(text::lowercased(word))) {
    const auto u = static_cast<UChar32>(c);
    const bool keep =
        c == U'\'' || u_isalpha(u) || (U_GET_GC_MASK(u) & U_GC_M_MASK) != 0 || u_charType(u) == U_DECIMAL_DIGIT_NUMBER;
    if (keep) out += text::utf8(c);
  }
  return out;
}

// The spelling as written comes first, so an entry for "US" is found before one for "us". The
// returned list may be empty, which phonemize treats as no entry.
std::optional<std::vector<std::string>> StyleTTS2Phonemizer::lexiconEntry(const std::string& word) const {
  if (!m_caseSensitive.empty())
    if (const auto it = m_caseSensitive.find(word); it != m_caseSensitive.end()) return it->second;
  const std::string key = lexiconKey(word);
  if (key.empty()) return std::nullopt;
  if (const auto it = m_caseSensitive.find(key); it != m_caseSensitive.end()) return it->second;
  if (const auto it = m_words.find(key); it != m_words.end()) return it->second;
  return std::nullopt;
}

// All or nothing: "US" needs non-empty entries for both "U" and "S" in the case-sensitive lexicon,
// and one missing letter gives no result rather than a partial spelling.
std::optional<std::string> StyleTTS2Phonemizer::spellLetterNames(const std::string& word) const {
  std::vector<std::string> names;
  for (const auto& c : text::graphemes(word)) {
    const auto it = m_caseSensitive.find(c);
    if (it == m_caseSensitive.end() || it->second.empty()) return std::nullopt;
    names.push_back(expandDiphthongs(joined(it->second)));
  }
  if (names.empty()) return std::nullopt;
  return joined(names, " ");
}

Result<std::string> StyleTTS2Phonemizer::phonemize(std::string_view input) const {
  const std::string trimmed = trimmedWhitespace(input);
  if (trimmed.empty()) return std::string();
  const auto tokens = tokenize(EnglishTextNormalizer::normalize(trimmed));

  int lexiconHits = 0, g2pFallbacks = 0;
  // Set by punctuation, lexicon, letter names or the word model, but not by a token passed through
  // raw, so it tells an unusable result from a partly usable one.
  bool resolved = false;
  std::vector<std::string> out;
  const auto& punctuation = punctuationSet();
  for (const auto& token : tokens) {
    if (token.empty()) continue;
    // The apostrophe and the hyphen are not in this set, so a token made of them goes on to the
    // lookups below.
    bool allPunctuation = true;
    for (const auto& c : text::graphemes(token)) allPunctuation = allPunctuation && punctuation.contains(c);
    if (allPunctuation) {
      out.push_back(token);
      resolved = true;
      continue;
    }
    // Must come before the lexicon, whose lower-case key would let "US" match an entry for "us".
    // The comparison is exact, so the pronoun "us" is unaffected.
    const bool override = token == "AI" || token == "US";
    if (override) {
      if (auto spelled = spellLetterNames(token)) {
        out.push_back(std::move(*spelled));
        ++lexiconHits;
        resolved = true;
        continue;
      }
      logger().notice("Letter-name override '" + token +
                      "' unspellable (missing per-letter lexicon entries); falling back to the bundled pronunciation");
    }
    if (auto entry = lexiconEntry(token); entry && !entry->empty()) {
      out.push_back(expandDiphthongs(joined(*entry)));
      ++lexiconHits;
      resolved = true;
      continue;
    }
    // Tried after the lexicon, so an acronym listed there keeps its own pronunciation and only
    // unlisted ones are spelled out.
    if (EnglishTextNormalizer::isUppercaseAcronym(token))
      if (auto spelled = spellLetterNames(token)) {
        out.push_back(std::move(*spelled));
        ++lexiconHits;
        resolved = true;
        continue;
      }
    // An error and an empty answer both leave the token as written, so one unknown word does not
    // fail the sentence. Characters of it without an id are dropped later by the cleaner.
    auto answer = m_g2p(token);
    if (!answer) {
      logger().warning("G2P failed for '" + token + "': " + answer.error().message + "; passing graphemes");
      out.push_back(token);
    } else if (!*answer || (*answer)->empty()) {
      logger().notice("G2P returned nothing for '" + token + "'; passing graphemes");
      out.push_back(token);
    } else {
      out.push_back(expandDiphthongs(joined(**answer)));
      ++g2pFallbacks;
      resolved = true;
    }
  }
  if (!m_words.empty())
    logger().debug("Phonemized " + std::to_string(tokens.size()) + " tokens \u2014 lexicon hits: " +
                   std::to_string(lexiconHits) + ", G2P fallback: " + std::to_string(g2pFallbacks));
  // Also reached when normalizing leaves no tokens at all, so text that was not blank fails here
  // instead of giving an empty string.
  if (!resolved)
    return fail(StyleTTS2Errors::phonemizationFailed("no words resolved by lexicon or G2P (input='" +
                                                     firstCharacters(input, 40) + "')"));
  return joined(out, " ");
}

// Blank text is not an error: phonemize gives an empty string and the result is the pad id alone.
Result<std::vector<int32_t>> StyleTTS2Phonemizer::encode(std::string_view text) const {
  auto phonemes = phonemize(text);
  if (!phonemes) return fail(phonemes.error());
  return StyleTTS2TextCleaner::encode(*phonemes, true);
}

}  // namespace sonvexa::tts
