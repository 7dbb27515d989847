/*
 * Turns text into vocabulary ids by byte-level BPE, with tables taken from one JSON document. load
 * reads the file and hands its bytes to parse, which fills the maps, compiles the split regex and
 * returns the object as const. encode then cuts the input with that regex, spells each piece as
 * byte symbols, lets bpe join them by merge rank and looks the results up. Added tokens stay out
 * of that path and are reached through lookup and tokenId.
 */
#include "speech/tts/neutts/neutts_tokenizer.h"

#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "speech/tts/frontend/unicode_text.h"
#include "speech/tts/neutts/neutts_constants.h"

namespace sonvexa::tts {

namespace {

using nlohmann::json;

// Unsigned values are tested first because is_number_integer is true for them too, and reading a
// huge one as int64 would wrap. 4294967296 gives nullopt instead of narrowing to 0; 3.0 is a float
// and is refused as well.
std::optional<int> idOf(const json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  // Ids index the model's score list: anything outside int is not an id we could use.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
    return static_cast<int>(u);
  }
  const auto s = v.get<std::int64_t>();
  if (s < 0 || s > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(s);
}

std::optional<std::string> splitPatternOf(const json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto type = object.find("type");
  const auto pattern = object.find("pattern");
  // Each is_string test must precede its get: nlohmann's get throws on a type mismatch, and parse
  // catches exceptions only around the JSON parsing and the regex.
  if (type == object.end() || !type->is_string() || type->get<std::string>() != "Split") return std::nullopt;
  if (pattern == object.end() || !pattern->is_object()) return std::nullopt;
  const auto regex = pattern->find("Regex");
  if (regex == pattern->end() || !regex->is_string()) return std::nullopt;
  return regex->get<std::string>();
}

}  // namespace

// Defined here, where text::Regex is complete; the header only forward-declares it, and unique_ptr
// needs the full type to delete it.
NeuTtsBpeTokenizer::NeuTtsBpeTokenizer() = default;
NeuTtsBpeTokenizer::~NeuTtsBpeTokenizer() = default;

const std::array<std::string, 256>& NeuTtsBpeTokenizer::byteChars() {
  static const std::array<std::string, 256> table = [] {
    std::array<std::string, 256> t;
    char32_t next = 256;
    for (int b = 0; b < 256; ++b) {
      // Bytes outside these ranges take code points from 256 up in byte order, so space (32)
      // becomes U+0120 and byte 173 becomes U+0143. No symbol then contains a plain space, which
      // lets merge keys use one as separator.
      const bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
      t[static_cast<size_t>(b)] = text::utf8(printable ? static_cast<char32_t>(b) : next++);
    }
    return t;
  }();
  return table;
}

Result<std::shared_ptr<const NeuTtsBpeTokenizer>> NeuTtsBpeTokenizer::load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return neuTtsFailure(NeuTtsError::FileError, "cannot open " + file.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return neuTtsFailure(NeuTtsError::FileError, "cannot read " + file.string());
  return parse(bytes.str());
}

Result<std::shared_ptr<const NeuTtsBpeTokenizer>> NeuTtsBpeTokenizer::parse(std::string_view text) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::exception& e) {
    return neuTtsFailure(NeuTtsError::FileError, std::string("tokenizer.json is not JSON: ") + e.what());
  }
  if (!root.is_object()) return neuTtsFailure(NeuTtsError::MalformedTokenizerJson, "root is not an object");
  const auto model = root.find("model");
  if (model == root.end() || !model->is_object() || !model->contains("vocab") || !(*model)["vocab"].is_object())
    return neuTtsFailure(NeuTtsError::MalformedTokenizerJson, "missing model.vocab");
  // make_shared cannot reach the private constructor.
  std::shared_ptr<NeuTtsBpeTokenizer> t(new NeuTtsBpeTokenizer());
  for (const auto& [token, id] : (*model)["vocab"].items())
    if (auto v = idOf(id)) t->m_vocab[token] = *v;

  const auto merges = model->find("merges");
  if (merges == model->end() || !merges->is_array())
    return neuTtsFailure(NeuTtsError::MalformedTokenizerJson, "missing model.merges");
  int rank = 0;
  for (const auto& m : *merges) {
    // The rank is taken before the entry's form is checked, so a skipped entry still uses up its
    // number and ranks stay equal to array positions.
    const int position = rank++;
    if (m.is_string()) {
      t->m_mergeRank[m.get<std::string>()] = position;
    } else if (m.is_array() && m.size() == 2 && m[0].is_string() && m[1].is_string()) {
      // The pair form ["a", "b"] gets the same key as the string form "a b", the key mergeRank
      // builds.
      t->m_mergeRank[m[0].get<std::string>() + " " + m[1].get<std::string>()] = position;
    }
  }

  const auto added = root.find("added_tokens");
  if (added != root.end() && added->is_array()) {
    for (const auto& a : *added) {
      if (!a.is_object()) continue;
      const auto content = a.find("content");
      const auto id = a.find("id");
      if (content == a.end() || !content->is_string() || id == a.end()) continue;
      if (auto v = idOf(*id)) t->m_addedTokens[content->get<std::string>()] = *v;
    }
  }

  std::optional<std::string> pattern;
  const auto pre = root.find("pre_tokenizer");
  if (pre != root.end() && pre->is_object()) {
    // The pre-tokenizer may be a Split itself or hold a list of steps; in a list the first usable
    // Split wins.
    pattern = splitPatternOf(*pre);
    const auto list = pre->find("pretokenizers");
    if (!pattern && list != pre->end() && list->is_array()) {
      for (const auto& p : *list) {
        if ((pattern = splitPatternOf(p))) break;
      }
    }
  }
  t->m_pattern = pattern.value_or(std::string(defaultSplitPattern));
  try {
    t->m_split = std::make_unique<text::Regex>(t->m_pattern);
  } catch (const std::exception& e) {
    return neuTtsFailure(NeuTtsError::MalformedTokenizerJson, std::string("bad split pattern: ") + e.what());
  }
  return std::shared_ptr<const NeuTtsBpeTokenizer>(std::move(t));
}

std::optional<int> NeuTtsBpeTokenizer::mergeRank(const std::string& left, const std::string& right) const {
  const auto it = m_mergeRank.find(left + " " + right);
  if (it == m_mergeRank.end()) return std::nullopt;
  return it->second;
}

// Each pass joins one pair, the one with the lowest rank, then scans again, since the new symbol
// may form pairs of its own. With "l o" at rank 0 and "lo w" at rank 1, l, o, w becomes lo, w and
// then low.
std::vector<std::string> NeuTtsBpeTokenizer::bpe(std::vector<std::string> symbols) const {
  while (symbols.size() >= 2) {
    std::optional<int> best;
    size_t at = 0;
    for (size_t i = 0; i + 1 < symbols.size(); ++i) {
      const auto r = mergeRank(symbols[i], symbols[i + 1]);
      // Strictly smaller keeps the leftmost pair among equal ranks.
      if (r && (!best || *r < *best)) {
        best = r;
        at = i;
      }
    }
    if (!best) break;
    symbols[at] += symbols[at + 1];
    symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(at) + 1);
  }
  return symbols;
}

std::vector<int> NeuTtsBpeTokenizer::encode(std::string_view input) const {
  std::vector<int> ids;
  const auto& chars = byteChars();
  for (const auto& match : m_split->findAll(input)) {
    const std::string_view piece = match.whole.of(input);
    std::vector<std::string> symbols;
    symbols.reserve(piece.size());
    // The unsigned type keeps bytes from 128 up as valid indexes; a signed char would go negative.
    // A two-byte UTF-8 character gives two symbols.
    for (unsigned char b : piece) symbols.push_back(chars[b]);
    for (const auto& s : bpe(std::move(symbols))) {
      const auto it = m_vocab.find(s);
      if (it != m_vocab.end()) ids.push_back(it->second);
    }
  }
  return ids;
}

std::optional<int> NeuTtsBpeTokenizer::lookup(std::string_view token) const {
  const std::string key(token);
  if (const auto it = m_addedTokens.find(key); it != m_addedTokens.end()) return it->second;
  if (const auto it = m_vocab.find(key); it != m_vocab.end()) return it->second;
  return std::nullopt;
}

Result<int> NeuTtsBpeTokenizer::tokenId(std::string_view token) const {
  if (auto id = lookup(token)) return *id;
  return neuTtsFailure(NeuTtsError::MissingSpecialToken, std::string(token));
}

}  // namespace sonvexa::tts
