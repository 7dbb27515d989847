/*
 * Turns English text into one phoneme string by trimming it, cutting it into words and marks, and
 * resolving the words one at a time. Allowed marks are glued to the output before them and others
 * are dropped. A word passes through a fixed chain in which the first answer wins, from the
 * caller's own entries through the lexicon and the spelling rules to the model callback. A word
 * without an answer is left out of the result, while an error from the callback ends the whole
 * call. The tables are filled in the constructor and only read afterwards.
 */
#include "speech/tts/kokoro/frontends/english/english_phonemizer.h"

#include <unicode/uchar.h>

#include "speech/foundation/app_logger.h"
#include "speech/tts/kokoro/frontends/common/kokoro_lexicon.h"
#include "speech/tts/kokoro/kokoro_types.h"

namespace sonvexa::tts {

namespace {

const AppLogger& logger() {
  static const AppLogger log("KokoroEnglishPhonemizer");
  return log;
}

char32_t first(const std::string& c) { return utf8Scalars(c).front(); }
// Judges a cluster by its first scalar, so e plus a combining accent is a letter. A character with
// a numeric value passes too, ½ included, not just digits.
bool isLetterOrNumber(const std::string& c) {
  const auto s = utf8Scalars(c);
  if (s.empty()) return false;
  const auto u = static_cast<UChar32>(s[0]);
  return u_isalpha(u) || u_getNumericValue(u) != U_NO_NUMERIC_VALUE;
}
bool isWhitespace(const std::string& c) { return u_isUWhiteSpace(static_cast<UChar32>(first(c))); }

std::string joined(const std::vector<std::string>& pieces, const std::string& sep = "") {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) out += (i ? sep : "") + pieces[i];
  return out;
}

// Lower-cases the word and keeps letters, decimal digits and straight apostrophes: "Well-known"
// gives "wellknown" and "Don't" gives "don't". The result may be empty, as for "½" or "--", and
// then the model isn't asked.
std::string wordKey(const std::string& word) {
  std::string out;
  for (char32_t c : utf8Scalars(unicode_text::lower(word)))
    if (c == U'\'' || u_isalpha(static_cast<UChar32>(c)) ||
        u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER)
      appendUtf8(out, c);
  return out;
}

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The size in bytes equals the letter count here, because a non-ASCII byte fails the range test.
bool isUppercaseAcronym(const std::string& w) {
  if (w.size() < 2 || w.size() > 5) return false;
  for (char c : w)
    if (c < 'A' || c > 'Z') return false;
  return true;
}

}  // namespace

KokoroEnglishPhonemizer::KokoroEnglishPhonemizer(std::map<std::string, std::vector<std::string>> wordToPhonemes,
                                                 std::map<std::string, std::vector<std::string>> caseSensitive,
                                                 std::map<std::string, std::string> customLexicon,
                                                 std::set<std::string> allowedPunctuation, WordG2P g2p)
    : m_words(std::move(wordToPhonemes)),
      m_caseSensitive(std::move(caseSensitive)),
      m_custom(std::move(customLexicon)),
      m_punctuation(std::move(allowedPunctuation)),
      m_g2p(std::move(g2p)) {}

// Splits on whitespace and keeps letters, numbers and hyphens together; another mark becomes a
// token of its own. The apostrophe depends on its neighbours: "don't" stays one token, "dogs'"
// gives "dogs" and "'", and "'tis" keeps its leading mark because it is in the elided list.
std::vector<std::string> KokoroEnglishPhonemizer::tokenize(std::string_view input) {
  std::string text(input);
  // Curly forms must become the straight apostrophe before splitting, since the tests below and
  // the elided list know only that one.
  for (const char* curly : {"\u2019", "\u2018", "\u02BC"})
    for (size_t at = text.find(curly); at != std::string::npos; at = text.find(curly, at + 1))
      text.replace(at, std::string(curly).size(), "'");
  static const std::set<std::string> elided = {"'cause", "'em", "'til", "'tis", "'twas", "'twere"};
  const auto chars = unicode_text::graphemes(text);
  std::vector<std::string> tokens;
  std::string word;
  const auto endWord = [&] {
    if (!word.empty()) tokens.push_back(std::move(word));
    word.clear();
  };
  for (size_t i = 0; i < chars.size(); ++i) {
    const std::string& c = chars[i];
    if (isWhitespace(c)) {
      endWord();
    } else if (isLetterOrNumber(c) || c == "-") {
      word += c;
    } else if (c == "'") {
      const bool nextIsWordChar = i + 1 < chars.size() && isLetterOrNumber(chars[i + 1]);
      if (!word.empty() && nextIsWordChar) {
        word += c;
      } else if (!word.empty()) {
        endWord();
        tokens.push_back(c);
      } else {
        std::string run = "'";
        // Looks ahead without moving i. On a match only the apostrophe is added, and the letters
        // join it in later rounds of the outer loop.
        for (size_t j = i + 1; j < chars.size() && u_isalpha(static_cast<UChar32>(first(chars[j]))); ++j)
          run += chars[j];
        if (run.size() > 1 && elided.count(unicode_text::lower(run))) word += c;
        else tokens.push_back(c);
      }
    } else {
      endWord();
      tokens.push_back(c);
    }
  }
  endWord();
  return tokens;
}

// Picks the ending by the last scalar: "kæt" ends in t and gives "s", "bʌs" ends in a hissing
// sound and gives "ᵻz", "dɔɡ" gives "z". Empty phonemes give "z" as well.
std::string KokoroEnglishPhonemizer::possessiveEnding(std::string_view phonemes) {
  const auto s = utf8Scalars(phonemes);
  if (s.empty()) return "z";
  const char32_t last = s.back();
  if (last == U'p' || last == U't' || last == U'k' || last == U'f' || last == U'θ') return "s";
  if (last == U's' || last == U'z' || last == U'ʃ' || last == U'ʒ' || last == U'ʧ' || last == U'ʤ') return "ᵻz";
  return "z";
}

// A key that is found with an empty phoneme list ends the search without an answer; the tables
// after it aren't tried.
std::optional<std::string> KokoroEnglishPhonemizer::lookupLexicon(const std::string& word) const {
  const std::string key = wordKey(word), lower = unicode_text::lower(word);
  const auto found = [](const std::vector<std::string>& v) -> std::optional<std::string> {
    if (v.empty()) return std::nullopt;
    return joined(v);
  };
  if (auto it = m_caseSensitive.find(word); it != m_caseSensitive.end()) return found(it->second);
  if (auto it = m_caseSensitive.find(key); it != m_caseSensitive.end()) return found(it->second);
  if (auto it = m_words.find(lower); it != m_words.end()) return found(it->second);
  if (auto it = m_words.find(key); it != m_words.end()) return found(it->second);
  return std::nullopt;
}

// Looks up each character as written, so capitals need capital entries. One missing letter gives
// up the whole word rather than spelling part of it.
std::optional<std::string> KokoroEnglishPhonemizer::spellLetterNames(const std::string& word) const {
  std::vector<std::string> letters;
  for (const auto& c : unicode_text::graphemes(word)) {
    auto it = m_caseSensitive.find(c);
    if (it == m_caseSensitive.end() || it->second.empty()) return std::nullopt;
    letters.push_back(joined(it->second));
  }
  if (letters.empty()) return std::nullopt;
  return joined(letters, " ");
}

// Has three outcomes: an error when the model failed, an empty optional when there is no
// pronunciation, otherwise the phonemes. With allowG2P false the word is limited to tables and
// rules.
Result<std::optional<std::string>> KokoroEnglishPhonemizer::phonemizeWord(const std::string& word,
                                                                          bool allowG2P) const {
  using Out = Result<std::optional<std::string>>;
  const std::string key = wordKey(word), lower = unicode_text::lower(word);
  if (auto it = m_custom.find(word); it != m_custom.end()) return Out(std::optional<std::string>(it->second));
  if (auto it = m_custom.find(key); it != m_custom.end()) return Out(std::optional<std::string>(it->second));
  // Comes before the lexicon so that these capitals are spelled out even if an entry, such as the
  // one for the pronoun "us", would match.
  if (word == "AI" || word == "US") {
    if (auto s = spellLetterNames(word)) return Out(s);
    logger().warning("Letter-name override '" + word +
                     "' unspellable (missing per-letter lexicon entries); falling back to the bundled pronunciation");
  }
  if (auto l = lookupLexicon(word)) return Out(l);
  if (isUppercaseAcronym(word))
    if (auto s = spellLetterNames(word)) return Out(s);
  const auto baseOf = [&]() -> std::optional<std::string> {
    if (!endsWith(lower, "'s")) return std::nullopt;
    std::string base = word.substr(0, word.size() - 2);
    if (base.empty() || base.back() == '\'') return std::nullopt;
    return base;
  };
  // Tries the stem of a hyphenated possessive as one entry before splitting: "mother-in-law's"
  // uses the entry for "mother-in-law" plus the ending. Without such an entry the pieces are
  // "mother", "in" and "law's", and the last one gets its own ending.
  if (word.find('-') != std::string::npos)
    if (auto base = baseOf()) {
      std::optional<std::string> p;
      if (auto it = m_custom.find(*base); it != m_custom.end()) p = it->second;
      else if (auto it2 = m_custom.find(wordKey(*base)); it2 != m_custom.end()) p = it2->second;
      else p = lookupLexicon(*base);
      if (p && !p->empty()) return Out(*p + possessiveEnding(*p));
    }
  if (word.find('-') != std::string::npos) {
    std::vector<std::string> pieces;
    size_t from = 0;
    while (from <= word.size()) {
      const size_t dash = word.find('-', from);
      const std::string piece = word.substr(from, dash == std::string::npos ? std::string::npos : dash - from);
      if (!piece.empty()) pieces.push_back(piece);
      if (dash == std::string::npos) break;
      from = dash + 1;
    }
    if (pieces.size() >= 2) {
      std::vector<std::string> out;
      bool complete = true;
      for (const auto& piece : pieces) {
        auto p = phonemizeWord(piece, allowG2P);
        if (!p) return p;
        // One unanswered piece discards the partial list, and the word goes on to the steps below
        // as a whole.
        if (!*p || (*p)->empty()) {
          complete = false;
          break;
        }
        out.push_back(**p);
      }
      if (complete) return Out(std::optional<std::string>(joined(out, " ")));
    }
  }
  if (unicode_text::graphemes(lower).size() > 2)
    if (auto base = baseOf()) {
      // The model is off for the stem, so an unknown possessive reaches it once, as the full key
      // with its 's.
      auto p = phonemizeWord(*base, false);
      if (!p) return p;
      if (*p && !(*p)->empty()) return Out(**p + possessiveEnding(**p));
    }
  if (allowG2P && !key.empty() && m_g2p) {
    auto answer = m_g2p(key);
    if (!answer) {
      logger().warning("G2P failed on word '" + key + "': " + answer.error().message);
      return fail(answer.error());
    }
    if (*answer && !(*answer)->empty()) return Out(std::optional<std::string>(joined(**answer)));
    logger().warning("G2P returned nothing for word '" + key + "' \u2014 skipping");
  }
  return Out(std::optional<std::string>());
}

Result<std::string> KokoroEnglishPhonemizer::phonemize(std::string_view input) const {
  const auto s = utf8Scalars(input);
  size_t a = 0, b = s.size();
  while (a < b && u_isUWhiteSpace(static_cast<UChar32>(s[a]))) ++a;
  while (b > a && u_isUWhiteSpace(static_cast<UChar32>(s[b - 1]))) --b;
  std::string text;
  for (size_t i = a; i < b; ++i) appendUtf8(text, s[i]);
  if (text.empty()) return fail(KokoroErrors::inputProcessingFailed("(empty input)"));
  std::vector<std::string> out;
  for (const auto& token : tokenize(text)) {
    if (unicode_text::graphemes(token).size() == 1 && !isLetterOrNumber(token)) {
      if (!m_punctuation.count(token)) continue;
      // The mark joins the preceding entry without a space, while the final join puts one after
      // it. A leading mark has nothing to join and starts its own entry.
      if (out.empty()) out.push_back(token);
      else out.back() += token;
      continue;
    }
    auto p = phonemizeWord(token, true);
    if (!p) return fail(p.error());
    if (*p) out.push_back(**p);
  }
  const std::string result = joined(out, " ");
  if (result.empty()) return fail(KokoroErrors::inputProcessingFailed("produced no phonemes for input '" + text + "'"));
  return result;
}

}  // namespace sonvexa::tts
