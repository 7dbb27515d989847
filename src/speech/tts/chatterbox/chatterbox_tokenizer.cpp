/*
 * Turns text into the ids that index text embedding rows, using a vocabulary, added tokens and
 * merge ranks read from tokenizer JSON. parse fills one instance and hands it out as const, so
 * encode changes no shared state. encode lowercases and decomposes the text, puts the language tag
 * in front, cuts out the added tokens and runs bpe on what lies between. It does not call
 * normalize, and ids are known to fit the table after checkIds has passed with its row count.
 */
#include "speech/tts/chatterbox/chatterbox_tokenizer.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "speech/tts/chatterbox/chatterbox_constants.h"
#include "speech/tts/frontend/unicode_text.h"
#include "speech/tts/kokoro/kokoro_vocab.h"

namespace sonvexa::tts {

namespace {

Unexpected malformed(std::string text) { return chatterboxFailure(ChatterboxError::MalformedAsset, std::move(text)); }

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: an empty pattern is found at every position and the
// loop would not end.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  size_t at = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    at += to.size();
  }
}

// If ICU reports a failure the text comes back undecomposed, which keeps encode free of errors.
std::string nfkd(const std::string& s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status)) return s;
  icu::UnicodeString out = n->normalize(icu::UnicodeString::fromUTF8(s), status);
  if (U_FAILURE(status)) return s;
  std::string bytes;
  out.toUTF8String(bytes);
  return bytes;
}

size_t characterCount(std::string_view s) { return text::graphemes(s).size(); }

}  // namespace

// Defined here, where text::Regex is a complete type; the header merely declares it, and
// destroying the unique_ptr member needs the full definition.
ChatterboxTokenizer::ChatterboxTokenizer() = default;
ChatterboxTokenizer::~ChatterboxTokenizer() = default;

Result<std::shared_ptr<const ChatterboxTokenizer>> ChatterboxTokenizer::load(const std::filesystem::path& file) {
  auto bytes = readWholeFile(file);
  if (!bytes) return fail(bytes.error());
  return parse(*bytes);
}

Result<std::shared_ptr<const ChatterboxTokenizer>> ChatterboxTokenizer::parse(std::string_view jsonText) {
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(jsonText);
  } catch (const nlohmann::json::exception& e) {
    // The parser's own failure, not a fault of the vocabulary's shape.
    return fail(KokoroFileError::ParseFailed, "The data couldn't be read because it isn't in the correct format.",
                e.what());
  }
  if (!root.is_object() || !root.contains("model") || !root["model"].is_object() || !root["model"].contains("vocab") ||
      !root["model"]["vocab"].is_object())
    return malformed("tokenizer json missing model.vocab");
  std::shared_ptr<ChatterboxTokenizer> t(new ChatterboxTokenizer());
  const auto& model = root["model"];
  for (auto it = model["vocab"].begin(); it != model["vocab"].end(); ++it) {
    // An unsigned value above the int64 maximum counts as an integer to the JSON library but would
    // wrap on conversion, so it is refused along with fractions and strings.
    if (!it.value().is_number_integer() ||
        (it.value().is_number_unsigned() &&
         it.value().get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())))
      return malformed("tokenizer json: non-integer id for vocab entry '" + it.key() + "'");
    const int64_t id = it.value().get<int64_t>();
    t->m_vocab[it.key()] = id;
    // The second copy gives checkIds a fixed order to walk, so the first bad id it names does not
    // depend on hashing.
    t->m_vocabOrder.emplace_back(it.key(), id);
  }

  const auto added = root.find("added_tokens");
  // A list with an element that is not an object is ignored as a whole, while an object without a
  // string content and an integer id fails the load.
  if (added != root.end() && added->is_array() &&
      std::all_of(added->begin(), added->end(), [](const nlohmann::json& e) { return e.is_object(); })) {
    for (const auto& e : *added) {
      const auto content = e.find("content");
      const auto id = e.find("id");
      if (content == e.end() || !content->is_string() || id == e.end() || !id->is_number_integer())
        return malformed("tokenizer json: malformed added_tokens entry");
      t->m_added.push_back({content->get<std::string>(), id->get<int64_t>()});
    }
    // splitAddedTokens takes the first token that fits, so the longest must come first: with '[a'
    // and '[a]' both listed, '[a]' is matched whole. Equal lengths keep their file order.
    std::stable_sort(t->m_added.begin(), t->m_added.end(), [](const AddedToken& a, const AddedToken& b) {
      return characterCount(a.content) > characterCount(b.content);
    });
  }

  const auto merges = model.find("merges");
  if (merges != model.end() && merges->is_array()) {
    int64_t rank = 0;
    for (const auto& m : *merges) {
      if (m.is_string()) {
        t->m_mergeRank[m.get<std::string>()] = rank;
      } else if (m.is_array() && m.size() == 2 && m[0].is_string() && m[1].is_string()) {
        t->m_mergeRank[m[0].get<std::string>() + " " + m[1].get<std::string>()] = rank;
      }
      ++rank;  // a skipped element still takes its place
    }
  }
  const auto unk = t->m_vocab.find("[UNK]");
  t->m_unkId = unk == t->m_vocab.end() ? 1 : unk->second;
  t->m_split = std::make_unique<text::Regex>("[\\w]+|[^\\w\\s]+");
  return std::shared_ptr<const ChatterboxTokenizer>(std::move(t));
}

Result<void> ChatterboxTokenizer::checkIds(int64_t rowCount) const {
  const std::string range = " outside 0..<" + std::to_string(rowCount);
  for (const auto& [symbol, id] : m_vocabOrder)
    if (id < 0 || id >= rowCount)
      return malformed("tokenizer vocab id " + std::to_string(id) + " for '" + symbol + "'" + range);
  for (const auto& a : m_added)
    if (a.id < 0 || a.id >= rowCount)
      return malformed("tokenizer added-token id " + std::to_string(a.id) + " for '" + a.content + "'" + range);
  // Checked separately because the fallback id 1 need not belong to a vocabulary entry.
  if (m_unkId < 0 || m_unkId >= rowCount)
    return malformed("tokenizer [UNK] id " + std::to_string(m_unkId) + " out of range");
  return {};
}

// Empty input gets a fixed sentence, whereas input of blanks alone collapses to nothing and comes
// out as '.'.
std::string ChatterboxTokenizer::normalize(std::string_view input) {
  if (input.empty()) return "You need to add some text for me to talk.";
  std::string s(input);
  const auto chars = text::graphemes(s);
  if (!chars.empty()) {
    const std::u32string first = text::scalars(chars.front());
    if (!first.empty() && u_islower(static_cast<UChar32>(first.front()))) {
      std::string upper;
      // Upper-casing can change the byte length, so the string is rebuilt from the new first
      // grapheme and the rest; the root locale keeps the result independent of the system
      // language.
      icu::UnicodeString::fromUTF8(chars.front()).toUpper(icu::Locale::getRoot()).toUTF8String(upper);
      s = upper + s.substr(chars.front().size());
    }
  }
  // Collapse every run of whitespace to one blank and drop it at both ends.
  std::string joined;
  std::string word;
  for (char32_t c : text::scalars(s)) {
    if (u_isUWhiteSpace(static_cast<UChar32>(c))) {
      if (!word.empty()) joined += (joined.empty() ? "" : " ") + word;
      word.clear();
    } else {
      word += text::utf8(c);
    }
  }
  if (!word.empty()) joined += (joined.empty() ? "" : " ") + word;
  s = std::move(joined);

  // The order matters. ' ,' comes after the rules that insert ', ', so 'So ;' turns into 'So , '
  // and then 'So, ', whose last blank is dropped below. A spaced em dash becomes ' - ' after the '
  // - ' rule has run and therefore stays a hyphen.
  static const std::pair<std::string_view, std::string_view> kReplacements[] = {
      {"...", ", "},   {"\u2026", ", "}, {":", ","},       {" - ", ", "},    {";", ", "},     {"\u2014", "-"},
      {"\u2013", "-"}, {" ,", ","},      {"\u201C", "\""}, {"\u201D", "\""}, {"\u2018", "'"}, {"\u2019", "'"},
  };
  for (const auto& [from, to] : kReplacements) replaceAll(s, from, to);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  static const std::string_view kEnders[] = {".", "!", "?", "-", ",", "\u3001", "\uFF0C", "\u3002", "\uFF1F", "\uFF01"};
  const auto chars2 = text::graphemes(s);
  const bool ended =
      !chars2.empty() && std::find(std::begin(kEnders), std::end(kEnders), chars2.back()) != std::end(kEnders);
  if (!ended) s += ".";
  return s.empty() ? "." : s;
}

std::vector<ChatterboxTokenizer::Segment> ChatterboxTokenizer::splitAddedTokens(std::string_view input) const {
  std::vector<Segment> out;
  const auto chars = text::graphemes(input);
  std::string pending;
  size_t i = 0;
  while (i < chars.size()) {
    bool matched = false;
    if (chars[i] == "[" && !m_added.empty()) {
      for (const auto& token : m_added) {
        const auto tokenChars = text::graphemes(token.content);
        if (tokenChars.empty() || i + tokenChars.size() > chars.size()) continue;
        if (!std::equal(tokenChars.begin(), tokenChars.end(), chars.begin() + static_cast<std::ptrdiff_t>(i))) continue;
        if (!pending.empty()) out.emplace_back(std::move(pending));
        // A moved-from string has no specified content, so it is emptied before reuse.
        pending.clear();
        out.emplace_back(token.id);
        i += tokenChars.size();
        matched = true;
        break;
      }
    }
    if (!matched) pending += chars[i++];
  }
  if (!pending.empty()) out.emplace_back(std::move(pending));
  return out;
}

// Starts from single code points and, in each round, joins the neighbouring pair with the lowest
// rank, the leftmost on a tie, until no pair has a rank. With 'l o' at rank 0 and 'lo w' at rank
// 1, 'low' goes from l, o, w to lo, w to low and yields one id.
std::vector<int> ChatterboxTokenizer::bpe(std::string_view piece) const {
  std::vector<std::string> symbols;
  for (char32_t c : text::scalars(piece)) symbols.push_back(text::utf8(c));
  while (symbols.size() >= 2) {
    int64_t best = std::numeric_limits<int64_t>::max();
    size_t at = symbols.size();
    for (size_t i = 0; i + 1 < symbols.size(); ++i) {
      const auto it = m_mergeRank.find(symbols[i] + " " + symbols[i + 1]);
      if (it != m_mergeRank.end() && it->second < best) {
        best = it->second;
        at = i;
      }
    }
    if (at == symbols.size()) break;
    symbols[at] += symbols[at + 1];
    symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(at) + 1);
  }
  std::vector<int> ids;
  ids.reserve(symbols.size());
  for (const auto& s : symbols) {
    const auto it = m_vocab.find(s);
    ids.push_back(static_cast<int>(it == m_vocab.end() ? m_unkId : it->second));
  }
  return ids;
}

std::vector<int> ChatterboxTokenizer::encode(std::string_view input, std::string_view language) const {
  std::string s = nfkd(text::lowercased(input));
  s = "[" + text::lowercased(language) + "]" + s;
  // Done after decomposition, so a no-break space, which NFKD turns into a plain one, counts too,
  // and after lowercasing, which would change the token's capitals. 'Hi you' under 'en' becomes
  // '[en]hi[SPACE]you'.
  replaceAll(s, " ", "[SPACE]");
  std::vector<int> ids;
  for (const auto& segment : splitAddedTokens(s)) {
    if (const auto* id = std::get_if<int64_t>(&segment)) {
      ids.push_back(static_cast<int>(*id));
      continue;
    }
    const auto& textSegment = std::get<std::string>(segment);
    // The pattern drops whitespace and separates words from punctuation, so merges do not cross
    // from one into the other: 'hi!' is encoded as 'hi' and '!'.
    for (const auto& match : m_split->findAll(textSegment)) {
      const auto part = bpe(match.whole.of(textSegment));
      ids.insert(ids.end(), part.begin(), part.end());
    }
  }
  return ids;
}

}  // namespace sonvexa::tts
