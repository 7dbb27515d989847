#pragma once
// The polyphone catalogue of the g2pW model: which bopomofo readings (output classes, in sorted
// order) each polyphonic character may take, read from "POLYPHONIC_CHARS.txt".
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::tts {

enum class MandarinPolyphoneError { Malformed };

class MandarinPolyphoneCatalog {
 public:
  static Result<MandarinPolyphoneCatalog> parse(std::string_view text);
  static Result<MandarinPolyphoneCatalog> load(const std::filesystem::path& file);
  // A trailing tone mark becomes its digit; an unmarked reading gets "1".
  static std::string toneDigitForm(std::string_view bopomofo);

  std::optional<std::vector<int64_t>> candidates(const std::string& character) const;
  std::optional<std::string> bopomofo(int64_t label) const;
  std::optional<std::string> bopomofoDigitForm(int64_t label) const;

  const std::vector<std::string>& chars() const { return m_chars; }
  const std::vector<std::string>& labels() const { return m_labels; }
  const std::map<std::string, std::vector<int64_t>>& candidatesByChar() const { return m_candidates; }
  const std::map<std::string, int64_t>& charIndex() const { return m_charIndex; }

 private:
  std::vector<std::string> m_chars, m_labels;
  std::map<std::string, std::vector<int64_t>> m_candidates;
  std::map<std::string, int64_t> m_charIndex;
};

}  // namespace sonvexa::tts
