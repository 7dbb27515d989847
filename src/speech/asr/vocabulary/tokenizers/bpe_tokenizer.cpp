/*
 * Loads a BPE model from tokenizer.json and turns text into token ids by merging adjacent symbols
 * in rank order. Loading reads the file and passes its text to the JSON parser, which checks each
 * part as it fills the tables and hands out the tokenizer only once it is complete. Encoding only
 * reads those tables. Their keys are stored in NFC, so lookups depend on composing text the same
 * way on both sides.
 */
#include "speech/asr/vocabulary/tokenizers/bpe_tokenizer.h"

#include <fstream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "speech/asr/vocabulary/internal/unicode_text.h"

namespace sonvexa::vocabulary {
namespace {

using Code = BpeTokenizer::ErrorCode;

std::string nfc(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(s);
  icu::UnicodeString u =
      n->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size()))), status);
  std::string out;
  u.toUTF8String(out);
  return U_FAILURE(status) ? std::string(s) : out;
}

// The NUL keeps different splits apart: without it, "ab" + "c" and "a" + "bc" would share the key
// "abc".
std::string pairKey(const std::string& a, const std::string& b) {
  std::string k = a;
  k.push_back('\0');
  k += b;
  return k;
}

}  // namespace

Result<std::shared_ptr<const BpeTokenizer>> BpeTokenizer::load(const std::filesystem::path& folder) {
  const auto file = folder / "tokenizer.json";
  std::error_code ec;
  // With `ec` passed, a failed check does not throw but returns false, so a path that cannot be
  // examined is also reported as FileNotFound.
  if (!std::filesystem::exists(file, ec)) {
    return fail(Code::FileNotFound, "tokenizer.json not found at " + file.string());
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(Code::ReadFailed, "Cannot read " + file.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return fromJson(ss.str());
}

Result<std::shared_ptr<const BpeTokenizer>> BpeTokenizer::fromJson(std::string_view json) {
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& ex) {
    return fail(Code::InvalidJson, std::string("Invalid JSON: ") + ex.what());
  }
  if (!root.is_object()) return fail(Code::InvalidJson, "Invalid JSON: Root is not a dictionary");
  // Also used when a field is present but has the wrong type.
  auto missing = [](const std::string& field) {
    return fail(Code::MissingField, "Missing required field: " + field, field);
  };
  auto modelIt = root.find("model");
  if (modelIt == root.end() || !modelIt->is_object()) return missing("model");
  const auto& model = *modelIt;
  auto typeIt = model.find("type");
  if (typeIt == model.end() || !typeIt->is_string()) return missing("model.type");
  if (*typeIt != "BPE") {
    const std::string t = typeIt->get<std::string>();
    return fail(Code::UnsupportedTokenizerType, "Unsupported tokenizer type: " + t + ". Only 'BPE' is supported.", t);
  }
  auto tok = std::make_shared<BpeTokenizer>();
  auto vocabIt = model.find("vocab");
  if (vocabIt == model.end() || !vocabIt->is_object()) return missing("model.vocab");
  for (const auto& [k, v] : vocabIt->items()) {
    if (!v.is_number_integer()) return missing("model.vocab");
    // If two keys compose to the same text, the first one visited keeps its id.
    tok->m_vocab.emplace(nfc(k), v.get<std::int64_t>());
  }
  auto mergesIt = model.find("merges");
  if (mergesIt == model.end() || !mergesIt->is_array()) return missing("model.merges");
  // A single entry that is not a string rejects the whole file, including merges written as
  // two-element arrays.
  for (const auto& m : *mergesIt) {
    if (!m.is_string()) return missing("model.merges");
  }
  std::size_t rank = 0;
  for (const auto& m : *mergesIt) {
    const std::string s = m.get<std::string>();
    // Leading blanks are skipped and the first space after them separates the pair; later spaces
    // stay in the right half, so " a b c" gives "a" and "b c".
    std::size_t b = s.find_first_not_of(' ');
    if (b == std::string::npos) continue;
    const std::size_t sp = s.find(' ', b);
    if (sp == std::string::npos || sp + 1 >= s.size()) continue;
    // The first occurrence of a pair keeps its rank.
    tok->m_mergeRank.emplace(pairKey(nfc(s.substr(b, sp - b)), nfc(s.substr(sp + 1))), rank);
    // Skipped entries use no rank, but repeated pairs do: "a b", "x", "a b", "b c" leaves "a b" at
    // 0 and puts "b c" at 2.
    ++rank;
  }
  if (auto addedIt = root.find("added_tokens"); addedIt != root.end() && addedIt->is_array()) {
    // The list is optional, and one entry that is not an object discards all of it. Objects
    // without a string content and an integer id are skipped one by one.
    bool allObjects = true;
    for (const auto& e : *addedIt) allObjects = allObjects && e.is_object();
    if (allObjects) {
      for (const auto& e : *addedIt) {
        auto c = e.find("content");
        auto id = e.find("id");
        if (c != e.end() && c->is_string() && id != e.end() && id->is_number_integer()) {
          // Assignment lets a later duplicate replace an earlier id, unlike the vocabulary above.
          tok->m_addedTokens[nfc(c->get<std::string>())] = id->get<std::int64_t>();
        }
      }
    }
  }
  return std::shared_ptr<const BpeTokenizer>(std::move(tok));
}

std::vector<std::int64_t> BpeTokenizer::encode(std::string_view input, bool /*addSpecialTokens*/,
                                               bool prependWordBoundary) const {
  // NFKC also turns U+00A0 and U+3000 into plain spaces, so the loop below marks them as word
  // boundaries too.
  std::string s = text::nfkc(text::lowercase(input));
  std::string marked;
  if (prependWordBoundary) marked += text::kWordBoundary;
  for (char c : s) {
    if (c == ' ') {
      marked += text::kWordBoundary;
    } else {
      marked.push_back(c);
    }
  }
  // Starts from user-perceived characters, so a base letter and its combining marks are one symbol
  // and are never merged from parts.
  std::vector<std::string> symbols = text::characters(marked);
  // Each round applies the lowest-ranked pair present and shortens the list by at least one, so
  // the loop ends. With "l o" at rank 0 and "lo w" at 1, l,o,w becomes lo,w and then low.
  while (symbols.size() >= 2) {
    std::optional<std::size_t> bestRank;
    std::size_t bestAt = 0;
    for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
      auto it = m_mergeRank.find(pairKey(symbols[i], symbols[i + 1]));
      if (it != m_mergeRank.end() && (!bestRank || it->second < *bestRank)) {
        bestRank = it->second;
        bestAt = i;
      }
    }
    if (!bestRank) break;
    const std::string first = symbols[bestAt], second = symbols[bestAt + 1];
    std::vector<std::string> next;
    next.reserve(symbols.size());
    // Replaces each occurrence of the pair from left to right without overlap: a,a,a with the pair
    // a,a becomes aa,a.
    for (std::size_t i = 0; i < symbols.size();) {
      if (i + 1 < symbols.size() && symbols[i] == first && symbols[i + 1] == second) {
        next.push_back(first + second);
        i += 2;
      } else {
        next.push_back(symbols[i]);
        ++i;
      }
    }
    symbols = std::move(next);
  }
  std::vector<std::int64_t> ids;
  ids.reserve(symbols.size());
  // Each symbol yields exactly one id. Added tokens take precedence over the vocabulary, then
  // "<unk>" is tried in the same order, and 0 is used if neither table has it.
  for (const auto& sym : symbols) {
    const std::string key = nfc(sym);
    if (auto a = m_addedTokens.find(key); a != m_addedTokens.end()) {
      ids.push_back(a->second);
    } else if (auto v = m_vocab.find(key); v != m_vocab.end()) {
      ids.push_back(v->second);
    } else if (auto au = m_addedTokens.find("<unk>"); au != m_addedTokens.end()) {
      ids.push_back(au->second);
    } else if (auto vu = m_vocab.find("<unk>"); vu != m_vocab.end()) {
      ids.push_back(vu->second);
    } else {
      ids.push_back(0);
    }
  }
  return ids;
}

}  // namespace sonvexa::vocabulary
