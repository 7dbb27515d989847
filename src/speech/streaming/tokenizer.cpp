#include "speech/streaming/tokenizer.h"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <fstream>
#include <sstream>

namespace sonvexa::streaming {
namespace {

const std::string kWordMark = "\xE2\x96\x81";

bool isHorizontalSpace(UChar32 c) {
  const bool lineBreak = c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
  return !lineBreak && u_isUWhiteSpace(c);
}

std::string trimHorizontal(const std::string& text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto n = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t i = begin;
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    if (!isHorizontalSpace(c)) break;
    begin = i;
  }
  int32_t end = n;
  while (end > begin) {
    int32_t i = end;
    UChar32 c = 0;
    U8_PREV(s, 0, i, c);
    if (!isHorizontalSpace(c)) break;
    end = i;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// A decimal 64-bit integer: an optional sign, digits, nothing else, no overflow.
std::optional<std::int64_t> parseId(const std::string& key) {
  std::size_t at = 0;
  bool negative = false;
  if (!key.empty() && (key[0] == '+' || key[0] == '-')) {
    negative = key[0] == '-';
    at = 1;
  }
  if (at >= key.size()) return std::nullopt;
  for (std::size_t i = at; i < key.size(); ++i)
    if (key[i] < '0' || key[i] > '9') return std::nullopt;
  // Parsed with the sign so that the most negative value fits.
  const std::string digits = (negative ? "-" : "") + key.substr(at);
  std::int64_t v = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string decodeTokens(const std::vector<std::int64_t>& ids,
                         const std::function<const std::string*(std::int64_t)>& pieceOf) {
  std::string joined;
  for (std::int64_t id : ids)
    if (const std::string* p = pieceOf(id)) joined += *p;
  return trimHorizontal(wordMarksAsBlanks(joined));
}

std::string wordMarksAsBlanks(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, kWordMark.size(), kWordMark) == 0) {
      out += ' ';
      i += kWordMark.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

Result<Tokenizer> Tokenizer::load(const std::filesystem::path& vocabPath) {
  std::ifstream in(vocabPath, std::ios::binary);
  if (!in) return fail(TokenizerError::ReadFailed, "Could not read the vocabulary " + vocabPath.string());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail(TokenizerError::ReadFailed, "Could not read the vocabulary " + vocabPath.string());
  return parse(text.str());
}

Result<Tokenizer> Tokenizer::parse(const std::string& json) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& e) {
    return fail(TokenizerError::ParseFailed, "The vocabulary is not valid JSON", e.what());
  }
  if (!doc.is_object()) return fail(TokenizerError::NotAVocabulary, "The vocabulary is not a JSON object");
  Tokenizer t;
  for (const auto& [key, value] : doc.items()) {
    if (!value.is_string())
      return fail(TokenizerError::NotAVocabulary, "The vocabulary entry \"" + key + "\" is not a text");
    t.m_vocab[key] = value.get<std::string>();
  }
  for (const auto& [key, value] : t.m_vocab)
    if (auto id = parseId(key)) t.m_idToToken[*id] = value;
  return t;
}

std::string Tokenizer::decode(const std::vector<std::int64_t>& ids) const {
  return decodeTokens(ids, [this](std::int64_t id) -> const std::string* {
    auto it = m_idToToken.find(id);
    return it == m_idToToken.end() ? nullptr : &it->second;
  });
}

std::optional<std::string> Tokenizer::piece(std::int64_t id) const {
  auto it = m_idToToken.find(id);
  if (it == m_idToToken.end()) return std::nullopt;
  return it->second;
}

Result<bool> processRemainingAudio(std::vector<float>& audioBuffer, std::size_t chunkSamples,
                                   const std::function<Result<void>(const std::vector<float>&)>& processChunk) {
  if (audioBuffer.empty()) return false;
  if (audioBuffer.size() < chunkSamples) audioBuffer.resize(chunkSamples, 0.0f);
  const std::vector<float> chunk(audioBuffer.begin(), audioBuffer.begin() + static_cast<std::ptrdiff_t>(chunkSamples));
  if (auto r = processChunk(chunk); !r) return fail(r.error());
  audioBuffer.clear();
  return true;
}

}  // namespace sonvexa::streaming
