#pragma once
// Cuts long synthesis input into pieces that end at natural pauses.
#include <cstddef>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sonvexa::tts {

class TtsTextChunker {
 public:
  // "," "." ";" ":" "!" "?" "…" "—"
  static const std::set<char32_t>& breakCharacters();

  // Pieces of at most `maxLength` user-perceived characters, trimmed and never empty. A limit
  // of 0 is refused with std::invalid_argument: it could never make progress.
  static std::vector<std::string> chunk(std::string_view text, size_t maxLength,
                                        const std::set<char32_t>& breakCharacters);
};

}  // namespace sonvexa::tts
