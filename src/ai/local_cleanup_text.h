#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvu::ai {

// Cuts a dictation into chunks of at most 3000 characters for the on-device clean-up: along
// paragraphs first, sentences second, remembering what followed each chunk so that the answers
// can be joined again the same way.
namespace local_cleanup_text {

constexpr std::size_t kMaxChunkCharacters = 3000;

struct Chunk {
  std::string text;
  std::string separator;
  bool operator==(const Chunk&) const = default;
};

// The pieces between the matches of `pattern`, each with the match that followed it. A pattern
// that does not compile gives the whole text as one piece.
std::vector<Chunk> split(std::string_view text, std::string_view pattern);

// The chunks to send; empty for an empty or blank dictation. Nothing when one sentence is
// longer than a chunk.
std::optional<std::vector<Chunk>> chunks(std::string_view dictation);

}  // namespace local_cleanup_text
}  // namespace dorvu::ai
