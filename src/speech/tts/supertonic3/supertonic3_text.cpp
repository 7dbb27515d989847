/*
 * Prepares text for the models in two separate stages. chunk() cuts caller text down a ladder of
 * splitters, from paragraph to sentence to clause to word: a piece over the limit goes to the next
 * rung, and pack() joins small pieces back together. encode() normalises a chunk with
 * preprocess(), looks its scalars up in the indexer table and pads the row to a fixed width with a
 * matching mask. The stages count differently: the chunker measures graphemes of the raw text,
 * encode() counts scalars after normalisation and tagging, so a chunk can grow in between. The
 * indexer has to be filled before encode() is called.
 */
#include "speech/tts/supertonic3/supertonic3_text.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "speech/tts/frontend/unicode_text.h"
#include "speech/tts/supertonic3/supertonic3_constants.h"

namespace sonvexa::tts {

namespace {

// White space and line breaks as the chunker trims them.
bool isSpaceOrNewline(char32_t c) {
  return text::isBlank(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Works on decoded scalars rather than bytes, so a multi-byte separator such as U+2028 is dropped
// whole. When everything is dropped, b meets e and the result is empty.
std::string trimWith(std::string_view s, bool (*drop)(char32_t)) {
  std::u32string u = text::scalars(s);
  size_t b = 0, e = u.size();
  while (b < e && drop(u[b])) ++b;
  while (e > b && drop(u[e - 1])) --e;
  return text::utf8(std::u32string_view(u).substr(b, e - b));
}

std::string trimmed(std::string_view s) { return trimWith(s, isSpaceOrNewline); }

// Length in graphemes, the unit of maxLength: an e followed by a combining accent counts as 1,
// although it is two scalars.
size_t characters(std::string_view s) { return text::graphemes(s).size(); }

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// One pass from left to right that does not look again at the text it inserts. Three double quotes
// in a row therefore become two, not one, which is why preprocess() repeats the call for doubled
// quotes.
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  // An empty pattern would be found at once without moving pos forward, and the loop would not
  // end.
  if (from.empty()) return s;
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s, pos, std::string::npos);
  return out;
}

// Packs pieces greedily with a joiner; a piece over the limit goes to `tooLong` after the
// current chunk is flushed.
template <class TooLong>
void pack(const std::vector<std::string>& pieces, int maxLength, std::string_view joiner,
          std::vector<std::string>& into, TooLong tooLong) {
  std::string current;
  size_t currentLength = 0;
  // A zero or negative maxLength acts as 1; cast directly, a negative one would become a huge
  // limit.
  const size_t limit = static_cast<size_t>(std::max(maxLength, 1));
  for (const auto& raw : pieces) {
    std::string piece = trimmed(raw);
    if (piece.empty()) continue;
    const size_t length = characters(piece);
    if (length > limit) {
      // Flushing before tooLong runs keeps the output in reading order, since the callbacks append
      // to the same vector.
      if (std::string t = trimmed(current); !t.empty()) into.push_back(t);
      current.clear();
      currentLength = 0;
      tooLong(piece);
    } else if (!current.empty() && currentLength + length + joiner.size() > limit) {
      // The joiner counts towards the limit. With a limit of 10 and a one-character joiner,
      // lengths 4 and 5 share a chunk (4 + 5 + 1 = 10), while 4 and 6 make 11 and start a new one.
      // joiner.size() is in bytes, which equals characters for the ASCII joiners used here.
      into.push_back(current);
      current = piece;
      currentLength = length;
    } else if (current.empty()) {
      current = piece;
      currentLength = length;
    } else {
      current += joiner;
      current += piece;
      currentLength += joiner.size() + length;
    }
  }
  if (std::string t = trimmed(current); !t.empty()) into.push_back(t);
}

}  // namespace

namespace Supertonic3TextChunker {

// splitSentences() compares these as case-sensitive suffixes that include the closing full stop,
// so a new entry needs its full stop too.
const std::vector<std::string>& sentenceAbbreviations() {
  static const std::vector<std::string> list{"Dr.", "Mr.",   "Mrs.", "Ms.",   "Prof.", "Sr.",  "Jr.",
                                             "St.", "Ave.",  "Rd.",  "Blvd.", "Dept.", "Inc.", "Ltd.",
                                             "Co.", "Corp.", "etc.", "vs.",   "i.e.",  "e.g.", "Ph.D."};
  return list;
}

// The separator belongs to neither neighbour, and several blank lines in a row count as one,
// because the white space in the middle of the pattern includes line breaks. Text without a
// separator comes back as one piece, empty text as one empty piece.
std::vector<std::string> splitParagraphs(std::string_view s) {
  static const text::Regex separator("\\n\\s*\\n");
  std::vector<std::string> out;
  size_t start = 0;
  for (const auto& m : separator.findAll(s)) {
    out.emplace_back(s.substr(start, m.whole.begin - start));
    start = m.whole.end;
  }
  if (start < s.size()) out.emplace_back(s.substr(start));
  if (out.empty()) out.emplace_back(s);
  return out;
}

// Pieces keep their trailing white space, so put end to end they give back the input; pack() trims
// them later. A mark at the very end of the text has no white space after it and is covered by the
// tail piece.
std::vector<std::string> splitSentences(std::string_view s) {
  static const text::Regex boundary("([.!?])\\s+");
  std::vector<std::string> out;
  size_t start = 0;
  for (const auto& m : boundary.findAll(s)) {
    const auto mark = m.groups[0];
    std::string candidate = text::trimBlanks(s.substr(start, mark.begin - start));
    candidate += mark.of(s);
    const auto& abbreviations = sentenceAbbreviations();
    // After an abbreviation start stays where it is, so the sentence runs on to the next boundary:
    // "Dr. Lee left. He ran." gives "Dr. Lee left. " and "He ran.".
    if (std::any_of(abbreviations.begin(), abbreviations.end(),
                    [&](const std::string& a) { return endsWith(candidate, a); }))
      continue;
    out.emplace_back(s.substr(start, m.whole.end - start));
    start = m.whole.end;
  }
  if (start < s.size()) out.emplace_back(s.substr(start));
  if (out.empty()) out.emplace_back(s);
  return out;
}

// The last rung of the ladder: there is no smaller unit to fall back on, so a word over the limit
// is pushed as it is. Runs of white space, line breaks included, come back as single spaces within
// a chunk.
void chunkWords(std::string_view s, int maxLength, std::vector<std::string>& into) {
  std::vector<std::string> words;
  std::u32string word;
  for (char32_t c : text::scalars(s)) {
    if (isSpaceOrNewline(c)) {
      if (!word.empty()) words.push_back(text::utf8(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(text::utf8(word));
  pack(words, maxLength, " ", into, [&](const std::string& w) { into.push_back(w); });
}

// The split removes the commas, and the joiner puts one back where two clauses share a chunk;
// where a chunk ends between them it is left out. Searching bytes is enough, as a comma byte
// cannot occur inside a multi-byte UTF-8 sequence.
void chunkClauses(std::string_view s, int maxLength, std::vector<std::string>& into) {
  std::vector<std::string> clauses;
  size_t start = 0;
  for (size_t comma = s.find(','); comma != std::string_view::npos; comma = s.find(',', start)) {
    clauses.emplace_back(s.substr(start, comma - start));
    start = comma + 1;
  }
  // The rest after the last comma, or the whole text if there was none. It may be empty, in which
  // case pack() skips it.
  clauses.emplace_back(s.substr(start));
  pack(clauses, maxLength, ", ", into, [&](const std::string& c) { chunkWords(c, maxLength, into); });
}

void chunkSentences(std::string_view s, int maxLength, std::vector<std::string>& into) {
  pack(splitSentences(s), maxLength, " ", into, [&](const std::string& c) { chunkClauses(c, maxLength, into); });
}

// Blank text gives no chunks at all. Paragraphs are not merged, so two short ones stay two chunks
// however large the limit is.
std::vector<std::string> chunk(std::string_view s, int maxLength) {
  std::vector<std::string> out;
  const std::string whole = trimmed(s);
  if (whole.empty()) return out;
  for (const auto& raw : splitParagraphs(whole)) {
    std::string paragraph = trimmed(raw);
    if (paragraph.empty()) continue;
    if (characters(paragraph) > static_cast<size_t>(std::max(maxLength, 1))) chunkSentences(paragraph, maxLength, out);
    else out.push_back(std::move(paragraph));
  }
  return out;
}

}  // namespace Supertonic3TextChunker

namespace {

// Compatibility decomposition turns a ligature into its letters and an accented letter into base
// plus combining mark, which later take two token ids. If ICU reports a failure, the text goes on
// as it came instead of stopping the synthesis.
std::string nfkd(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status)) return std::string(s);
  icu::UnicodeString in = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  icu::UnicodeString out = n->normalize(in, status);
  if (U_FAILURE(status)) return std::string(s);
  std::string result;
  out.toUTF8String(result);
  return result;
}

bool isEmoji(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> ranges[] = {{0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x2600, 0x26FF},
                                                             {0x2700, 0x27BF},   {0x1F1E6, 0x1F1FF}, {0x1F700, 0x1F7FF},
                                                             {0x1F800, 0x1F9FF}, {0x1FA00, 0x1FAFF}};
  return std::any_of(std::begin(ranges), std::end(ranges),
                     [c](const auto& r) { return c >= r.first && c <= r.second; });
}

}  // namespace

std::string Supertonic3UnicodeProcessor::removeEmoji(std::string_view s) {
  std::u32string kept;
  for (char32_t c : text::scalars(s))
    if (!isEmoji(c)) kept.push_back(c);
  return text::utf8(kept);
}

std::string Supertonic3UnicodeProcessor::preprocess(std::string_view input, std::string_view language) {
  std::string s = removeEmoji(nfkd(input));
  // Applied from top to bottom, each to the result of the one before, so the order matters: "_"
  // becomes a space early enough for " ," to close the gap, and "a_,b" ends as "a,b". Curly quotes
  // and backticks likewise become straight before the " '" rule and the doubled-quote loops see
  // them.
  static const std::pair<std::string_view, std::string_view> replacements[] = {{"\u2013", "-"},
                                                                               {"\u2014", "-"},
                                                                               {"_", " "},
                                                                               {"\u201C", "\""},
                                                                               {"\u201D", "\""},
                                                                               {"\u2018", "'"},
                                                                               {"\u2019", "'"},
                                                                               {"`", "'"},
                                                                               {"[", " "},
                                                                               {"]", " "},
                                                                               {"|", " "},
                                                                               {"/", " "},
                                                                               {"#", " "},
                                                                               {"\u2192", " "},
                                                                               {"\u2190", " "},
                                                                               {"\u00A9", ""},
                                                                               {"\\", ""},
                                                                               {"@", " at "},
                                                                               {"e.g.,", "for example, "},
                                                                               {"i.e.,", "that is, "},
                                                                               {" ,", ","},
                                                                               {" .", "."},
                                                                               {" !", "!"},
                                                                               {" ?", "?"},
                                                                               {" ;", ";"},
                                                                               {" :", ":"},
                                                                               {" '", "'"}};
  for (const auto& [from, to] : replacements) s = replaceAll(std::move(s), from, to);
  while (s.find("\"\"") != std::string::npos) s = replaceAll(std::move(s), "\"\"", "\"");
  while (s.find("''") != std::string::npos) s = replaceAll(std::move(s), "''", "'");

  // The replacements leave double spaces behind ("a @ b" becomes "a  at  b") and line breaks are
  // still in the text; each run shrinks to one space here.
  static const text::Regex spaces("\\s+");
  std::string collapsed;
  size_t pos = 0;
  for (const auto& m : spaces.findAll(s)) {
    collapsed.append(s, pos, m.whole.begin - pos);
    collapsed += ' ';
    pos = m.whole.end;
  }
  collapsed.append(s, pos, std::string::npos);
  s = trimmed(collapsed);

  static const text::Regex finalPunctuation(
      "[.!?;:,'\"\\u201C\\u201D\\u2018\\u2019)\\]}\u2026\u3002\u300D\u300F\u3011\u3009\u300B\u203A\u00BB]$");
  // Text without closing punctuation gets a full stop. Empty text gets none, which leaves just the
  // two tags.
  if (!s.empty() && finalPunctuation.findFirst(s).empty()) s += '.';
  // The tags go on last, because the replacement of "/" above would break the closing one.
  const std::string lang(language);
  return "<" + lang + ">" + s + "</" + lang + ">";
}

// One row of maxLength floats per text, wrapped in one more level to give the 1 in the shape. A
// length of 3 with maxLength 5 gives 1 1 1 0 0, and a length beyond the row fills it completely.
std::vector<std::vector<std::vector<float>>> Supertonic3UnicodeProcessor::textMask(const std::vector<int64_t>& lengths,
                                                                                   int maxLength) {
  std::vector<std::vector<std::vector<float>>> out;
  for (int64_t n : lengths) {
    std::vector<float> row(static_cast<size_t>(std::max(maxLength, 0)), 0.0f);
    const int64_t ones = std::clamp<int64_t>(n, 0, maxLength);
    std::fill(row.begin(), row.begin() + ones, 1.0f);
    out.push_back({std::move(row)});
  }
  return out;
}

bool Supertonic3UnicodeProcessor::isAcceptedLanguage(std::string_view code) {
  const auto& codes = Supertonic3Constants::availableLanguages();
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

Result<Supertonic3UnicodeProcessor::Encoded> Supertonic3UnicodeProcessor::encode(
    const std::vector<std::string>& texts, const std::vector<std::string>& languages) const {
  // Texts and languages pair up by index; extra entries of the longer list are ignored.
  const size_t n = std::min(texts.size(), languages.size());
  std::vector<std::u32string> prepared;
  for (size_t i = 0; i < n; ++i) {
    // One refused language fails the whole batch, including the texts before it.
    if (!isAcceptedLanguage(languages[i])) return fail(Supertonic3Errors::unsupportedLanguage(languages[i]));
    prepared.push_back(text::scalars(preprocess(texts[i], languages[i])));
  }
  Encoded out;
  std::vector<int64_t> lengths;
  for (const auto& scalars : prepared) {
    // The tags count too: for a two-letter code they take 4 + 5 = 9 scalars, which leaves 119 of
    // the 128 for the normalised text. Anything longer is cut at the end, where the closing tag
    // stands.
    const size_t length = std::min<size_t>(scalars.size(), kMaxLength);
    lengths.push_back(static_cast<int64_t>(length));
    // Padding holds id 0, and it is the mask that tells it from a real token with that id.
    std::vector<int64_t> ids(kMaxLength, 0);
    for (size_t i = 0; i < length; ++i) {
      const uint32_t v = static_cast<uint32_t>(scalars[i]);
      // A scalar past the end of the table becomes -1, so with an empty indexer the whole text
      // does.
      ids[i] = v < indexer.size() ? indexer[v] : -1;
    }
    out.textIds.push_back(std::move(ids));
  }
  out.textMask = textMask(lengths, kMaxLength);
  return out;
}

}  // namespace sonvexa::tts
