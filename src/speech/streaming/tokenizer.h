#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::streaming {

enum class TokenizerError { ReadFailed, ParseFailed, NotAVocabulary };

// The token vocabulary of a speech model ("vocab.json": decimal id → piece), turning token ids
// back into text. Immutable once read; may be shared between threads.
class Tokenizer {
 public:
  // ReadFailed, ParseFailed, or NotAVocabulary when the top level is not an object of texts.
  static Result<Tokenizer> load(const std::filesystem::path& vocabPath);
  static Result<Tokenizer> parse(const std::string& json);

  // The pieces of the known ids joined, every "▁" a blank, horizontal white space trimmed at
  // both ends (inner blanks stay as they are).
  std::string decode(const std::vector<std::int64_t>& ids) const;
  std::optional<std::string> piece(std::int64_t id) const;
  const std::unordered_map<std::int64_t, std::string>& vocabulary() const { return m_idToToken; }
  // The file's entries exactly as read, keys not numeric included.
  const std::map<std::string, std::string>& rawVocab() const { return m_vocab; }

 private:
  std::map<std::string, std::string> m_vocab;
  std::unordered_map<std::int64_t, std::string> m_idToToken;
};

// The text with every word-boundary mark "▁" turned into a blank.
std::string wordMarksAsBlanks(const std::string& text);

// The text rule shared by every streaming recogniser, for a vocabulary held elsewhere.
std::string decodeTokens(const std::vector<std::int64_t>& ids,
                         const std::function<const std::string*(std::int64_t)>& pieceOf);

// Decodes what is left at the end of a stream as one chunk: nothing when the buffer is empty
// (false); otherwise the buffer is padded with zeros to `chunkSamples`, its first chunk decoded
// and the whole buffer emptied (true). A failing chunk leaves the padded buffer in place.
Result<bool> processRemainingAudio(std::vector<float>& audioBuffer, std::size_t chunkSamples,
                                   const std::function<Result<void>(const std::vector<float>&)>& processChunk);

}  // namespace sonvexa::streaming
