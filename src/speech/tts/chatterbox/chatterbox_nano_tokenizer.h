#pragma once
// The byte-level BPE tokenizer of the Chatterbox Nano model (GPT-2 style): a vocabulary, ranked
// merges and added tokens read from the model repository, a clean-up of input text and the
// encoding of cleaned text into ids. Immutable after loading; shared read-only between threads.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::tts {

namespace text {
class Regex;
}

// Failures to read or parse a tokenizer file, passed on as they are rather than as a malformed
// asset, so a caller can tell an unreadable file from one with the wrong content.
enum class ChatterboxNanoFileError { ReadFailed, ParseFailed };

class ChatterboxNanoTokenizer {
 public:
  struct AddedToken {
    std::string content;
    int64_t id = 0;
  };
  // A piece of input after splitting on added tokens: an added token's id, or plain text.
  struct Segment {
    bool added = false;
    int64_t id = 0;
    std::string text;
    bool operator==(const Segment&) const = default;
  };

  static Result<std::shared_ptr<const ChatterboxNanoTokenizer>> load(const std::filesystem::path& vocab,
                                                                     const std::filesystem::path& merges,
                                                                     const std::filesystem::path& addedTokens);
  ~ChatterboxNanoTokenizer();

  // Every vocabulary and added-token id must be a row of the text-embedding table.
  Result<void> checkIds(int64_t rowCount) const;

  // Clean-up of raw text before encoding: capital first letter, single blanks, typographic
  // punctuation mapped to ASCII, and a sentence ender at the end.
  static std::string normalize(std::string_view text);
  // Ids of the text as given; symbols without an id are dropped.
  std::vector<int64_t> encode(std::string_view text) const;

  std::vector<Segment> splitAddedTokens(std::string_view text) const;
  // One symbol per UTF-8 byte of the piece.
  std::vector<std::string> byteSymbols(std::string_view piece) const;
  std::vector<std::string> bpe(std::vector<std::string> symbols) const;

  const std::vector<AddedToken>& addedTokens() const { return m_added; }
  // Rank of a merge line ("left right"), or -1 when it is not a merge.
  int64_t mergeRank(const std::string& line) const;
  static std::array<std::string, 256> makeByteChars();

 private:
  ChatterboxNanoTokenizer();

  std::unordered_map<std::string, int64_t> m_vocab;
  std::vector<AddedToken> m_added;                         // longest content first
  std::vector<std::vector<std::string>> m_addedGraphemes;  // m_added's contents, split once
  std::unordered_map<std::string, int64_t> m_mergeRank;
  std::unique_ptr<text::Regex> m_splitRegex;
  std::array<std::string, 256> m_byteChars;
};

}  // namespace sonvexa::tts
