#pragma once
// The byte-level BPE tokenizer of the NeuTTS-2E language model, read from its "tokenizer.json".
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::tts {

namespace text {
class Regex;
}

class NeuTtsBpeTokenizer {
 public:
  static constexpr std::string_view defaultSplitPattern =
      "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|"
      "\\s+(?!\\S)|\\s+";

  // Reads the vocabulary, merge rules, added tokens and split pattern; other parts of the file are
  // not used. Fails with FileError (unreadable, not JSON) or MalformedTokenizerJson.
  static Result<std::shared_ptr<const NeuTtsBpeTokenizer>> load(const std::filesystem::path& file);
  static Result<std::shared_ptr<const NeuTtsBpeTokenizer>> parse(std::string_view json);
  ~NeuTtsBpeTokenizer();

  // Token ids of a text: split by the pattern, each piece as byte symbols merged by rank, looked up
  // in the vocabulary (symbols it lacks are dropped). Special-token strings get no special treatment.
  std::vector<int> encode(std::string_view text) const;
  // The merged symbols of one list of byte symbols.
  std::vector<std::string> bpe(std::vector<std::string> symbols) const;

  // A special token's id: added tokens first, then the vocabulary.
  std::optional<int> lookup(std::string_view token) const;
  // As lookup, failing with MissingSpecialToken.
  Result<int> tokenId(std::string_view token) const;

  const std::string& splitPattern() const { return m_pattern; }
  // The one-character text standing for byte b (byte-level alphabet).
  static const std::array<std::string, 256>& byteChars();
  std::optional<int> mergeRank(const std::string& left, const std::string& right) const;

 private:
  NeuTtsBpeTokenizer();

  std::unordered_map<std::string, int> m_vocab;
  std::unordered_map<std::string, int> m_addedTokens;
  std::unordered_map<std::string, int> m_mergeRank;
  std::string m_pattern;
  std::unique_ptr<text::Regex> m_split;
};

}  // namespace sonvexa::tts
