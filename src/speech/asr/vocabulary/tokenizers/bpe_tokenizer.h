#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::vocabulary {

// Byte-pair encoding of vocabulary phrases into a CTC model's token ids, from the model's
// "tokenizer.json". Never changes after loading; shared freely between threads.
class BpeTokenizer {
 public:
  enum class ErrorCode { FileNotFound, InvalidJson, MissingField, UnsupportedTokenizerType, ReadFailed };

  // Loads "<folder>/tokenizer.json". Errors (descriptions as the message):
  // FileNotFound "tokenizer.json not found at <path>"; ReadFailed with the system's message;
  // InvalidJson "Invalid JSON: <message>" (also for text that does not parse);
  // MissingField "Missing required field: <path>"; UnsupportedTokenizerType
  // "Unsupported tokenizer type: <type>. Only 'BPE' is supported."
  static Result<std::shared_ptr<const BpeTokenizer>> load(const std::filesystem::path& folder);
  static Result<std::shared_ptr<const BpeTokenizer>> fromJson(std::string_view json);

  // `addSpecialTokens` has no effect: no special tokens are ever added.
  std::vector<std::int64_t> encode(std::string_view text, bool addSpecialTokens = false,
                                   bool prependWordBoundary = false) const;

  std::size_t mergeCount() const { return m_mergeRank.size(); }

 private:
  // Keys are NFC-composed so canonically equivalent symbols look up alike.
  std::unordered_map<std::string, std::int64_t> m_vocab;
  std::unordered_map<std::string, std::int64_t> m_addedTokens;
  // First rank of each (first, second) pair, keyed by first + '\0' + second.
  std::unordered_map<std::string, std::size_t> m_mergeRank;
};

}  // namespace sonvexa::vocabulary
