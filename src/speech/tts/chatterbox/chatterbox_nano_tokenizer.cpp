/*
 * Turns text into the token ids that index the text embedding table. Loading reads a vocabulary, a
 * ranked merge list and a set of added tokens, and prepares the lookup structures that encoding
 * uses without changing them. Encoding first cuts out added tokens, then splits the remaining text
 * with a regular expression, spells each piece as byte symbols, merges those by rank and looks up
 * the results. Normalization is a separate step that the caller runs before encoding.
 */
#include "speech/tts/chatterbox/chatterbox_nano_tokenizer.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "speech/tts/chatterbox/chatterbox_constants.h"
#include "speech/tts/frontend/unicode_text.h"

namespace sonvexa::tts {

namespace fs = std::filesystem;

namespace {

// Alternatives are tried from left to right, so "it's" splits into "it" and "'s". A single space
// sticks to the word after it, and the lookahead makes a run of spaces give up its last one for
// that purpose: "a  b" becomes "a", " " and " b".
constexpr std::string_view kSplitPattern =
    "'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+";

Result<std::string> readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(ChatterboxNanoFileError::ReadFailed, "Could not read " + file.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return fail(ChatterboxNanoFileError::ReadFailed, "Could not read " + file.string());
  return ss.str();
}

// An id map file: a JSON object from symbol to integer id.
Result<std::vector<std::pair<std::string, int64_t>>> readIdMap(const fs::path& file) {
  auto bytes = readFile(file);
  if (!bytes) return fail(bytes.error());
  const std::string name = file.filename().string();
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(*bytes);
  } catch (const nlohmann::json::exception& e) {
    return fail(ChatterboxNanoFileError::ParseFailed, name + " is not valid JSON", e.what());
  }
  if (!doc.is_object()) return chatterboxFailure(ChatterboxError::MalformedAsset, name + ": not an object");
  std::vector<std::pair<std::string, int64_t>> out;
  out.reserve(doc.size());
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const auto& v = it.value();
    int64_t id = 0;
    // The JSON library reports unsigned numbers as integers too, so they are excluded here and
    // range-checked in the next branch. Without that, an id above the signed 64-bit maximum would
    // wrap to a negative one. Floating-point values such as 3.0 are rejected.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
      id = v.get<int64_t>();
    } else if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
      id = static_cast<int64_t>(v.get<uint64_t>());
    } else {
      return chatterboxFailure(ChatterboxError::MalformedAsset, name + ": non-integer id for '" + it.key() + "'");
    }
    out.emplace_back(it.key(), id);
  }
  return out;
}

// The first scalar of a user-perceived character decides whether it is whitespace.
bool isWhitespaceCharacter(std::string_view character) {
  const auto s = text::scalars(character);
  return !s.empty() && u_isUWhiteSpace(static_cast<UChar32>(s.front()));
}

std::string upper(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))).toUpper().toUTF8String(out);
  return out;
}

std::string lower(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))).toLower().toUTF8String(out);
  return out;
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Continuing after the inserted text guarantees progress even when the replacement contains
    // the pattern. The pattern itself must not be empty.
    pos += to.size();
  }
}

}  // namespace

ChatterboxNanoTokenizer::ChatterboxNanoTokenizer() = default;
ChatterboxNanoTokenizer::~ChatterboxNanoTokenizer() = default;

// Gives every byte its own visible character, so any byte string can be spelled in the vocabulary
// and merge files. Bytes in the printable ranges stand for themselves; the others take code points
// from 256 upwards in byte order. Bytes 0 to 32 are the first 33 of those, so a space (32) becomes
// 288, or U+0120.
std::array<std::string, 256> ChatterboxNanoTokenizer::makeByteChars() {
  std::array<std::string, 256> table;
  char32_t next = 256;
  for (int b = 0; b < 256; ++b) {
    const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
    table[static_cast<size_t>(b)] = text::utf8(printable ? static_cast<char32_t>(b) : next++);
  }
  return table;
}

Result<std::shared_ptr<const ChatterboxNanoTokenizer>> ChatterboxNanoTokenizer::load(const fs::path& vocab,
                                                                                     const fs::path& merges,
                                                                                     const fs::path& addedTokens) {
  std::shared_ptr<ChatterboxNanoTokenizer> t(new ChatterboxNanoTokenizer());

  auto vocabEntries = readIdMap(vocab);
  if (!vocabEntries) return fail(vocabEntries.error());
  t->m_vocab.reserve(vocabEntries->size());
  for (auto& [symbol, id] : *vocabEntries) t->m_vocab[symbol] = id;

  auto mergeText = readFile(merges);
  if (!mergeText) return fail(mergeText.error());
  int64_t rank = 0;
  std::string_view rest(*mergeText);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Skipped lines use up no rank, so the first merge after a comment line has rank 0.
    if (line.empty() || line.front() == '#') continue;
    t->m_mergeRank[std::string(line)] = rank++;  // a repeated line keeps its later rank
  }

  auto added = readIdMap(addedTokens);
  if (!added) return fail(added.error());
  for (auto& [content, id] : *added) t->m_added.push_back({content, id});
  std::vector<std::pair<size_t, size_t>> order;  // (length in characters, index)
  for (size_t i = 0; i < t->m_added.size(); ++i) order.emplace_back(text::graphemes(t->m_added[i].content).size(), i);
  // Longer tokens come first because splitAddedTokens takes the first one that matches; otherwise
  // a short token would hide a longer one that begins with it.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<AddedToken> sorted;
  for (auto& [length, i] : order) sorted.push_back(t->m_added[i]);
  t->m_added = std::move(sorted);
  // Runs parallel to m_added by index, so it has to be filled after the sort.
  for (const auto& a : t->m_added) t->m_addedGraphemes.push_back(text::graphemes(a.content));

  t->m_splitRegex = std::make_unique<text::Regex>(kSplitPattern);
  t->m_byteChars = makeByteChars();
  return std::shared_ptr<const ChatterboxNanoTokenizer>(std::move(t));
}

// encode emits no ids other than those in these two lists, so passing this check with the
// embedding table's row count means every encoded id has a row.
Result<void> ChatterboxNanoTokenizer::checkIds(int64_t rowCount) const {
  const std::string range = " outside 0..<" + std::to_string(rowCount);
  for (const auto& [symbol, id] : m_vocab) {
    if (id < 0 || id >= rowCount)
      return chatterboxFailure(ChatterboxError::MalformedAsset,
                               "vocab id " + std::to_string(id) + " for '" + symbol + "'" + range);
  }
  for (const auto& a : m_added) {
    if (a.id < 0 || a.id >= rowCount)
      return chatterboxFailure(ChatterboxError::MalformedAsset,
                               "added-token id " + std::to_string(a.id) + " for '" + a.content + "'" + range);
  }
  return {};
}

// Returns -1 for a pair that cannot merge, because 0 is a real rank and the strongest one.
int64_t ChatterboxNanoTokenizer::mergeRank(const std::string& line) const {
  auto it = m_mergeRank.find(line);
  return it == m_mergeRank.end() ? -1 : it->second;
}

// Only an empty input gets the fixed sentence; one made of whitespace alone ends up as an empty
// string.
std::string ChatterboxNanoTokenizer::normalize(std::string_view input) {
  if (input.empty()) return "You need to add some text for me to talk.";

  auto characters = text::graphemes(text::utf8(text::scalars(input)));
  if (!characters.empty()) {
    const std::string& first = characters.front();
    // The second comparison limits this to characters that have an upper case, so digits and
    // punctuation pass through unchanged.
    if (lower(first) == first && upper(first) != first) characters.front() = upper(first);
  }

  std::string s;
  std::string word;
  // Words are joined with one space each, which collapses whitespace runs and drops them at both
  // ends.
  auto flush = [&] {
    if (word.empty()) return;
    if (!s.empty()) s += ' ';
    s += word;
    word.clear();
  };
  for (const auto& c : characters) {
    if (isWhitespaceCharacter(c)) {
      flush();
    } else {
      word += c;
    }
  }
  flush();

  static const std::pair<std::string_view, std::string_view> kReplacements[] = {
      {"\u2026", ", "}, {":", ","},       {"\u2014", "-"}, {"\u2013", "-"}, {" ,", ","},
      {"\u201C", "\""}, {"\u201D", "\""}, {"\u2018", "'"}, {"\u2019", "'"},
  };
  // Order matters: the ellipsis and colon entries can leave a comma after a space, and the later "
  // ," entry closes that gap. "hi :" goes through "Hi ," to "Hi,".
  for (const auto& [from, to] : kReplacements) replaceAll(s, from, to);

  while (!s.empty() && s.back() == ' ') s.pop_back();
  // Text without closing punctuation gets a full stop: "hello" becomes "Hello.", while "wait…" has
  // already become "Wait," and stays so.
  if (!s.empty()) {
    const char last = s.back();
    if (last != '.' && last != '!' && last != '?' && last != '-' && last != ',') s += '.';
  }
  return s;
}

// Scans from left to right and compares whole user-perceived characters, so a token cannot match
// when its last letter carries a combining accent in the text.
std::vector<ChatterboxNanoTokenizer::Segment> ChatterboxNanoTokenizer::splitAddedTokens(std::string_view input) const {
  std::vector<Segment> segments;
  const auto characters = text::graphemes(input);
  std::string pending;
  size_t i = 0;
  while (i < characters.size()) {
    size_t matched = 0;
    for (size_t t = 0; t < m_added.size(); ++t) {
      const auto& g = m_addedGraphemes[t];
      if (g.empty() || g.size() > characters.size() - i) continue;
      if (std::equal(g.begin(), g.end(), characters.begin() + static_cast<std::ptrdiff_t>(i))) {
        // Text collected so far is emitted before the token to keep the segments in input order.
        if (!pending.empty()) segments.push_back({false, 0, std::move(pending)});
        pending.clear();
        segments.push_back({true, m_added[t].id, {}});
        matched = g.size();
        break;
      }
    }
    if (matched > 0) {
      i += matched;
    } else {
      pending += characters[i++];
    }
  }
  if (!pending.empty()) segments.push_back({false, 0, std::move(pending)});
  return segments;
}

std::vector<std::string> ChatterboxNanoTokenizer::byteSymbols(std::string_view piece) const {
  std::vector<std::string> symbols;
  symbols.reserve(piece.size());
  // The loop variable is unsigned so that bytes from 128 up index the table correctly.
  for (unsigned char b : piece) symbols.push_back(m_byteChars[b]);
  return symbols;
}

// Each pass merges the adjacent pair with the lowest rank, the leftmost on a tie, until no pair
// has one. With "l l" at rank 0, "h e" at 1 and "he ll" at 2, h e l l o becomes h e ll o, then he
// ll o, then hell o, and stops there.
std::vector<std::string> ChatterboxNanoTokenizer::bpe(std::vector<std::string> symbols) const {
  while (symbols.size() >= 2) {
    int64_t best = -1;
    size_t at = 0;
    for (size_t i = 0; i + 1 < symbols.size(); ++i) {
      const int64_t r = mergeRank(symbols[i] + " " + symbols[i + 1]);
      if (r >= 0 && (best < 0 || r < best)) {
        best = r;
        at = i;
      }
    }
    if (best < 0) break;
    symbols[at] += symbols[at + 1];
    symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(at) + 1);
  }
  return symbols;
}

std::vector<int64_t> ChatterboxNanoTokenizer::encode(std::string_view input) const {
  // Bytes that are not UTF-8 become U+FFFD so the rest of the text is still spoken.
  const std::string clean = text::isValidUtf8(input) ? std::string(input) : text::utf8(text::scalars(input));
  std::vector<int64_t> ids;
  for (const auto& segment : splitAddedTokens(clean)) {
    if (segment.added) {
      ids.push_back(segment.id);
      continue;
    }
    for (const auto& match : m_splitRegex->findAll(segment.text)) {
      for (const auto& symbol : bpe(byteSymbols(match.whole.of(segment.text)))) {
        auto it = m_vocab.find(symbol);
        // A symbol without a vocabulary entry adds no id, so the result can be shorter than the
        // symbol list, or even empty.
        if (it != m_vocab.end()) ids.push_back(it->second);
      }
    }
  }
  return ids;
}

}  // namespace sonvexa::tts
