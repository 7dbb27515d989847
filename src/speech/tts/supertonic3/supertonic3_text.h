#pragma once
// The engine's text front end: cutting caller text into chunks the models can take, and
// turning one chunk into the fixed row of 128 token ids and its mask.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::tts {

// Chunks of at most `maxLength` user-perceived characters, cut preferably at paragraphs, then
// sentences, then commas, then words; a single word longer than the limit stays whole.
namespace Supertonic3TextChunker {
std::vector<std::string> chunk(std::string_view text, int maxLength);

// Building blocks, exposed for tests.
std::vector<std::string> splitParagraphs(std::string_view text);
std::vector<std::string> splitSentences(std::string_view text);
void chunkSentences(std::string_view text, int maxLength, std::vector<std::string>& into);
void chunkClauses(std::string_view text, int maxLength, std::vector<std::string>& into);
void chunkWords(std::string_view text, int maxLength, std::vector<std::string>& into);
const std::vector<std::string>& sentenceAbbreviations();
}  // namespace Supertonic3TextChunker

struct Supertonic3UnicodeProcessor {
  static constexpr int kMaxLength = 128;

  std::vector<int64_t> indexer;  // entry v: token id of the scalar with value v

  struct Encoded {
    std::vector<std::vector<int64_t>> textIds;              // one row of 128 per text
    std::vector<std::vector<std::vector<float>>> textMask;  // one 1 x 128 matrix per text
  };
  // Fails with the unsupported-language error of the first text whose code is not accepted.
  Result<Encoded> encode(const std::vector<std::string>& texts, const std::vector<std::string>& languages) const;

  // Normalises one chunk and wraps it in its language tags: "<en>Hello world.</en>".
  static std::string preprocess(std::string_view text, std::string_view language);
  static std::string removeEmoji(std::string_view text);
  static std::vector<std::vector<std::vector<float>>> textMask(const std::vector<int64_t>& lengths, int maxLength);
  static bool isAcceptedLanguage(std::string_view code);
};

}  // namespace sonvexa::tts
