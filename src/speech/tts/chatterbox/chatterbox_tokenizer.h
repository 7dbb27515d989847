#pragma once
// The multilingual model's text front end: clean-up of the text, then grapheme-level byte-pair
// encoding with language tags and bracketed special tokens, from the repository's tokenizer
// JSON. Immutable once built; shared by every synthesis.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::tts {

namespace text {
class Regex;
}

class ChatterboxTokenizer {
 public:
  struct AddedToken {
    std::string content;
    int64_t id = 0;
  };
  // A piece of input after splitting on added tokens: an added token's id, or plain text.
  using Segment = std::variant<int64_t, std::string>;

  // File-read failures keep their own error; malformed contents are MalformedAsset.
  static Result<std::shared_ptr<const ChatterboxTokenizer>> load(const std::filesystem::path& file);
  static Result<std::shared_ptr<const ChatterboxTokenizer>> parse(std::string_view json);
  ~ChatterboxTokenizer();

  // Every id must index a row of the text embedding table.
  Result<void> checkIds(int64_t rowCount) const;

  // Clean-up before encoding: capitalised start, single blanks, punctuation the model was
  // trained on, and a sentence ender at the end.
  static std::string normalize(std::string_view text);
  // Ids of normalised text under a lower-case language code; never fails (unknown symbols
  // become the [UNK] id).
  std::vector<int> encode(std::string_view text, std::string_view language) const;

  std::vector<Segment> splitAddedTokens(std::string_view text) const;
  std::vector<int> bpe(std::string_view piece) const;

  const std::vector<AddedToken>& addedTokens() const { return m_added; }
  int64_t unkId() const { return m_unkId; }

 private:
  ChatterboxTokenizer();

  std::vector<std::pair<std::string, int64_t>> m_vocabOrder;  // file order, for the id check
  std::unordered_map<std::string, int64_t> m_vocab;
  std::vector<AddedToken> m_added;  // longest content first
  std::unordered_map<std::string, int64_t> m_mergeRank;
  int64_t m_unkId = 1;
  std::unique_ptr<text::Regex> m_split;
};

}  // namespace sonvexa::tts
