// Text chunking and model-text preparation of the synthesizer.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <set>

#include "speech/tts/pocket/pocket_tts_synthesizer.h"

namespace sonvexa::tts {

namespace {

using Synth = PocketTtsSynthesizer;

// Gives one element per code point, so the splitters can test neighbours by index. Ill-formed
// UTF-8 becomes U+FFFD instead of ending the loop, because U8_NEXT still advances i.
std::u32string decode(const std::string& text) {
  std::u32string out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

std::string encode(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    uint8_t buffer[4];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(buffer, n, 4, static_cast<UChar32>(c), error);
    // A value UTF-8 cannot carry, such as a surrogate, is left out; decode produces none.
    if (!error) out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
  }
  return out;
}

bool isWhite(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }
// Takes in tab and the Unicode space separators but no line breaks, unlike isWhite.
bool isSpaceOrTab(char32_t c) { return c == U'\t' || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR; }
bool isNumeric(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0; }
bool isLetter(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0; }

template <class Pred>
std::u32string trim(const std::u32string& s, Pred pred) {
  size_t b = 0, e = s.size();
  while (b < e && pred(s[b])) ++b;
  while (e > b && pred(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::u32string trimSpaces(const std::u32string& s) { return trim(s, isSpaceOrTab); }

// Pieces between single spaces, empty ones dropped.
std::vector<std::u32string> spaceWords(const std::u32string& s) {
  std::vector<std::u32string> words;
  std::u32string current;
  for (char32_t c : s) {
    if (c == U' ') {
      if (!current.empty()) words.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) words.push_back(current);
  return words;
}

std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += ' ';
    out += words[i];
  }
  return out;
}

// Entries are lower case and lack the final period, the form in which splitSentences looks them
// up. Each language other than French24L uses the English set.
const std::set<std::string>& abbreviations(PocketTtsLanguage language) {
  static const std::set<std::string> english{"dr",  "mr",  "mrs", "ms",   "prof", "sr",   "jr",   "st",   "vs",
                                             "etc", "inc", "ltd", "co",   "corp", "dept", "univ", "govt", "approx",
                                             "avg", "est", "gen", "gov",  "hon",  "sgt",  "cpl",  "pvt",  "capt",
                                             "lt",  "col", "maj", "cmdr", "adm",  "rev",  "sen",  "rep"};
  static const std::set<std::string> french{
      "m",   "mm",  "mme",  "mmes", "mlle", "mlles", "mtre", "mtres", "dr",  "drs", "pr",   "prs", "me",
      "mes", "st",  "ste",  "sts",  "stes", "etc",   "cf",   "ibid",  "op",  "cit", "ndlr", "nb",  "p",
      "pp",  "vol", "chap", "tome", "fig",  "av",    "bd",   "bld",   "rte", "no",  "nos"};
  return language == PocketTtsLanguage::French24L ? french : english;
}

std::string lower(const std::u32string& s) {
  std::u32string out;
  for (char32_t c : s) out.push_back(static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
  return encode(out);
}

// Holds the limits for one splitting call. The tokenizer is held by reference and must outlive it.
struct Budget {
  const SentencePieceTokenizer& tokenizer;
  int maxTokens;
  int voicePosition;
  PocketTtsLanguage language;

  int tokens(const std::string& text) const { return static_cast<int>(tokenizer.encode(text).size()); }
  // Prepared tokens within maxTokens and room in the cache for the estimated frames.
  bool fits(const std::string& text, bool midSentence) const {
    // Measures the prepared form, since the added period, capital and padding can change the token
    // count.
    const auto prepared = Synth::prepareText(text, midSentence, language).text;
    const int n = tokens(prepared);
    // For example, ten words in 20 tokens are estimated at 88 frames; after a voice that fills 126
    // positions they need 126 + 20 + 88 = 234 cache positions.
    return n <= maxTokens && voicePosition + n + Synth::estimatedFrames(prepared) <= PocketTtsConstants::kvCacheMaxLen;
  }
};

}  // namespace

// Running this on its own result changes nothing, so prepareText can apply it again to text
// chunkText has already normalized. Line breaks and tabs become single spaces too, which
// spaceWords relies on, as it splits at U+0020 alone.
std::string Synth::normalizeText(const std::string& text, PocketTtsLanguage language) {
  std::u32string s = trim(decode(text), isWhite);
  const bool french = language == PocketTtsLanguage::French24L;
  std::u32string out;
  bool inSpace = false;
  for (char32_t c : s) {
    if (c == U'\u2018' || c == U'\u2019') c = U'\'';
    else if (c == U'\u201C' || c == U'\u201D') c = U'"';
    else if (french && (c == U'\u00AB' || c == U'\u00BB')) c = U'"';
    else if (french && (c == U'\u00A0' || c == U'\u202F')) c = U' ';
    if (isWhite(c)) {
      if (!inSpace) out.push_back(U' ');
      inSpace = true;
    } else {
      out.push_back(c);
      inSpace = false;
    }
  }
  return encode(out);
}

// Only text that ends a chunk as a sentence is reshaped: "hello world," becomes "Hello world." A
// mid-sentence piece keeps its last comma and its first letter's case. The frame count returned
// goes with the padding choice made here.
Synth::PreparedText Synth::prepareText(const std::string& text, bool isMidSentence, PocketTtsLanguage language) {
  std::u32string s = decode(normalizeText(text, language));
  if (!isMidSentence) {
    while (!s.empty() && (s.back() == U',' || s.back() == U';' || s.back() == U':')) s.pop_back();
    // Removing the closing marks can expose a space, as in "wait ;", which would otherwise end up
    // before the added period.
    s = trimSpaces(s);
    if (!s.empty() && isLetter(s[0])) s[0] = static_cast<char32_t>(u_toupper(static_cast<UChar32>(s[0])));
    if (!s.empty() && s.back() != U'.' && s.back() != U'!' && s.back() != U'?') s.push_back(U'.');
  }
  const auto words = spaceWords(s);
  if (!isMidSentence && static_cast<int>(words.size()) < PocketTtsConstants::shortTextWordThreshold) {
    return {"        " + encode(s), PocketTtsConstants::shortTextPadFrames};
  }
  return {encode(s), PocketTtsConstants::longTextExtraFrames};
}

// Three words give (1.5 + 2) * 12.5 = 43.75, rounded up to 44; no words still give 25. The padding
// spaces prepareText puts in front do not count as words.
int Synth::estimatedFrames(const std::string& preparedText) {
  int words = 0;
  bool inWord = false;
  for (char32_t c : decode(preparedText)) {
    if (isWhite(c)) {
      inWord = false;
    } else if (!inWord) {
      inWord = true;
      ++words;
    }
  }
  return std::max(1, static_cast<int>(std::ceil((words * 0.5 + 2) * 12.5)));
}

// Counts a full unit per word where estimatedFrames counts half, and rounds down: three words give
// 62 frames against an estimate of 44.
int Synth::maxFrames(const std::string& chunkText) {
  const auto words = spaceWords(decode(chunkText)).size();
  return static_cast<int>((static_cast<double>(words) + 2) * 12.5);
}

Result<int> Synth::effectiveMaxTokensPerChunk(int maxTokensPerChunk, int position) {
  if (maxTokensPerChunk < 1) {
    return pocketTtsFailure(PocketTtsError::ProcessingFailed, "PocketTTS maxTokensPerChunk must be greater than zero");
  }
  if (position < 0) {
    return pocketTtsFailure(PocketTtsError::ProcessingFailed, "PocketTTS voice cache position cannot be negative");
  }
  // At kvCacheMaxLen - 2 the subtraction below still leaves one token, so a successful result is
  // at least 1; one position further it would leave none.
  if (position <= PocketTtsConstants::kvCacheMaxLen - 2) {
    return std::min(PocketTtsConstants::kvCacheMaxLen - 1 - position, maxTokensPerChunk);
  }
  return pocketTtsFailure(PocketTtsError::ProcessingFailed,
                          "PocketTTS voice conditioning uses " + std::to_string(position) + " of " +
                              std::to_string(PocketTtsConstants::kvCacheMaxLen) +
                              " cache positions, leaving too little room for generation");
}

// A snapshot takes precedence over the prompt length. Without one, a prompt of 125 gives 126, and
// a length of zero or less gives 0.
int Synth::voiceCachePosition(int promptLength, const std::optional<PocketTtsVoiceCacheSnapshot>& snapshot) {
  if (snapshot) {
    if (snapshot->layers.empty()) return snapshot->cacheSeqLen;
    int64_t largest = snapshot->layers[0].offset;
    for (const auto& layer : snapshot->layers) largest = std::max(largest, layer.offset);
    // Layer offsets are 64-bit, so they are clamped before narrowing. A negative one stays
    // negative, which effectiveMaxTokensPerChunk refuses.
    return static_cast<int>(std::clamp<int64_t>(largest, INT32_MIN, INT32_MAX));
  }
  return promptLength >= 1 ? promptLength + 1 : 0;
}

// Marks stay with the sentence they close. "Dr. Lee paid 3.50. Thanks!" gives "Dr. Lee paid 3.50."
// and "Thanks!": the first period follows a listed abbreviation, the second stands before a digit,
// and the third passes all three tests.
std::vector<std::string> Synth::splitSentences(const std::string& text, PocketTtsLanguage language) {
  const std::u32string s = decode(text);
  const auto& abbrev = abbreviations(language);
  std::vector<std::string> out;
  std::u32string current;
  auto emit = [&] {
    auto t = trimSpaces(current);
    if (!t.empty()) out.push_back(encode(t));
    current.clear();
  };
  for (size_t i = 0; i < s.size(); ++i) {
    const char32_t c = s[i];
    current.push_back(c);
    if (c == U'!' || c == U'?') {
      emit();
    } else if (c == U'.') {
      // current already ends with the period just read, so it is taken off before the last word is
      // compared.
      std::u32string body = trimSpaces(current);
      if (!body.empty() && body.back() == U'.') body.pop_back();
      const auto words = spaceWords(body);
      const std::u32string last = words.empty() ? body : words.back();
      const bool abbreviation = abbrev.count(lower(last)) > 0;
      // A single upper-case letter counts as an initial, which keeps "J. Smith" together.
      const bool initial = last.size() == 1 && u_isupper(static_cast<UChar32>(last[0]));
      const bool number = i + 1 < s.size() && isNumeric(s[i + 1]);
      if (!abbreviation && !initial && !number) emit();
    }
  }
  // Hands on the rest of a text that has no closing mark; a blank rest adds nothing.
  emit();
  return out;
}

std::vector<std::string> Synth::splitClauses(const std::string& text) {
  const std::u32string s = decode(text);
  std::vector<std::string> out;
  std::u32string current;
  auto emit = [&] {
    auto t = trimSpaces(current);
    if (!t.empty()) out.push_back(encode(t));
    current.clear();
  };
  for (size_t i = 0; i < s.size(); ++i) {
    const char32_t c = s[i];
    current.push_back(c);
    if (c == U';' || c == U':') {
      emit();
    } else if (c == U',') {
      // A comma between two numeric characters belongs to a number: "10,000 men, tired" splits
      // only after "men,".
      const bool digits = i > 0 && i + 1 < s.size() && isNumeric(s[i - 1]) && isNumeric(s[i + 1]);
      if (!digits) emit();
    }
  }
  emit();
  return out;
}

// Fills each piece with as many words as fit, then starts the next. Words are never cut, so a word
// that is too long by itself stays whole and its piece may exceed the budget; a clause of fewer
// than two words comes back unchanged.
std::vector<std::string> Synth::splitWords(const std::string& clause, const SentencePieceTokenizer& tokenizer,
                                           int maxTokens, int position, PocketTtsLanguage language) {
  const Budget budget{tokenizer, maxTokens, position, language};
  std::vector<std::string> words;
  for (const auto& w : spaceWords(decode(clause))) words.push_back(encode(w));
  if (words.size() < 2) return {clause};
  std::vector<std::vector<std::string>> pieces;
  std::vector<std::string> current;
  for (const auto& word : words) {
    auto candidate = current;
    candidate.push_back(word);
    if (budget.fits(join(candidate), false)) {
      current = std::move(candidate);
    } else if (!current.empty()) {
      pieces.push_back(current);
      current = {word};
    } else {
      current.push_back(word);
    }
  }
  if (!current.empty()) pieces.push_back(current);
  // Avoids a last piece of one word by moving a word over: [a b c] [d] becomes [a b] [c d]. The
  // earlier piece must have a word to spare, and the split is kept as it was unless both new
  // pieces fit.
  if (pieces.size() >= 2 && pieces.back().size() == 1 && pieces[pieces.size() - 2].size() > 1) {
    auto earlier = pieces[pieces.size() - 2];
    auto moved = earlier.back();
    earlier.pop_back();
    std::vector<std::string> last{moved, pieces.back()[0]};
    if (budget.fits(join(earlier), false) && budget.fits(join(last), false)) {
      pieces[pieces.size() - 2] = earlier;
      pieces.back() = last;
    }
  }
  std::vector<std::string> out;
  for (const auto& p : pieces) out.push_back(join(p));
  return out;
}

// Joins clauses again while they fit together, so cuts fall at punctuation where possible. Only a
// clause that is too large alone goes to splitWords.
std::vector<std::string> Synth::splitOversizedSentence(const std::string& sentence,
                                                       const SentencePieceTokenizer& tokenizer, int maxTokens,
                                                       int position, PocketTtsLanguage language) {
  const Budget budget{tokenizer, maxTokens, position, language};
  std::vector<std::string> out;
  std::string current;
  for (const auto& clause : splitClauses(sentence)) {
    const std::string candidate = current.empty() ? clause : current + " " + clause;
    if (budget.fits(candidate, false)) {
      current = candidate;
      continue;
    }
    // What was gathered goes out before the clause that did not fit, which keeps the pieces in
    // text order.
    if (!current.empty()) out.push_back(current);
    if (budget.fits(clause, false)) {
      current = clause;
    } else {
      for (auto& piece : splitWords(clause, tokenizer, maxTokens, position, language)) out.push_back(piece);
      current.clear();
    }
  }
  if (!current.empty()) out.push_back(current);
  // A sentence with no clause in it, such as a blank one, is returned as it is, so the result is
  // never empty.
  if (out.empty()) out.push_back(sentence);
  return out;
}

// Works with two limits. maxTokens and the cache room decide whether a sentence must be split,
// while preferredTokens only limits how much is joined: a sentence above it that still fits stays
// whole.
std::vector<Synth::TextChunk> Synth::chunkText(const std::string& text, const SentencePieceTokenizer& tokenizer,
                                               int maxTokens, int preferredTokens, int position,
                                               PocketTtsLanguage language) {
  const Budget budget{tokenizer, maxTokens, position, language};
  const std::string normalized = normalizeText(text, language);
  if (budget.tokens(normalized) <= preferredTokens && budget.fits(normalized, false)) return {{normalized, false}};
  std::vector<TextChunk> units;
  for (const auto& sentence : splitSentences(normalized, language)) {
    if (budget.fits(sentence, false)) {
      units.push_back({sentence, false});
      continue;
    }
    auto pieces = splitOversizedSentence(sentence, tokenizer, maxTokens, position, language);
    // The first piece opens the sentence and is not marked; the later ones are, so three pieces
    // carry false, true, true.
    for (size_t k = 0; k < pieces.size(); ++k) units.push_back({pieces[k], k > 0});
  }
  // Blank text still gives one chunk, so units[0] below exists and callers get at least one entry.
  if (units.empty()) return {{normalized, false}};
  std::vector<TextChunk> chunks;
  TextChunk current = units[0];
  for (size_t k = 1; k < units.size(); ++k) {
    const auto& unit = units[k];
    // Units join only when their flags agree, because a chunk is prepared under a single flag. The
    // opening piece of a split sentence can thus join the sentences before it, but not its own
    // continuation.
    if (unit.isMidSentence != current.isMidSentence) {
      chunks.push_back(current);
      current = unit;
      continue;
    }
    const std::string candidate = current.text + " " + unit.text;
    if (budget.tokens(candidate) <= preferredTokens && budget.fits(candidate, current.isMidSentence)) {
      current.text = candidate;
    } else {
      chunks.push_back(current);
      current = unit;
    }
  }
  chunks.push_back(current);
  return chunks;
}

}  // namespace sonvexa::tts
