#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::tts {

// The model's symbol table ("tokens.txt"): one symbol, a tab and its id per line. Phoneme
// strings map one Unicode scalar to one symbol.
class LuxTtsTokenizer {
 public:
  // Fails with tokenizerFailed on an unreadable file, a malformed line, a duplicate symbol or a
  // table without the pad symbol "_".
  static Result<LuxTtsTokenizer> load(const std::filesystem::path& tokensFile);
  static Result<LuxTtsTokenizer> parse(std::string_view text);

  // Ids of the known symbols in order; unknown ones are skipped and named in one warning.
  std::vector<int> tokenIds(std::string_view phonemes) const;
  // Ids of the known symbols; unknown ones are skipped silently.
  std::vector<int> tokenIds(const std::vector<std::string>& tokens) const;

  const std::unordered_map<std::string, int>& tokenToId() const { return m_tokenToId; }
  int padId() const { return m_padId; }
  int vocabSize() const { return static_cast<int>(m_tokenToId.size()); }

 private:
  std::unordered_map<std::string, int> m_tokenToId;
  int m_padId = 0;
};

}  // namespace sonvexa::tts
