#pragma once
// The English pronunciation lexicon of a synthesis engine, read once from
// "us_lexicon_cache.json" in its model folder and reduced to the phoneme tokens its model knows.
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::tts {

class LexiconAssetCache {
 public:
  using Lexicon = std::map<std::string, std::vector<std::string>>;
  struct Lexicons {
    Lexicon word;
    Lexicon caseSensitive;
  };

  static constexpr const char* kFileName = "us_lexicon_cache.json";

  // Loads the file unless a load already succeeded with a non-empty case-sensitive map. Fails
  // with TTSError::processingFailed. Calls on one cache run one at a time.
  Result<bool> ensureLoaded(const std::filesystem::path& kokoroDirectory, const std::set<std::string>& allowedTokens);
  Lexicons lexicons() const;
  bool isLoaded() const;

  // The payload as written: {"lower": ..., "caseSensitive": ...}, in that order.
  static std::string encodePayload(const Lexicons& lexicons);

 private:
  mutable std::mutex m_lock;
  Lexicon m_wordToPhonemes;
  Lexicon m_caseSensitiveWordToPhonemes;
  bool m_isLoaded = false;
};

}  // namespace sonvexa::tts
