/*
 * Cuts a dictation into pieces of at most kMaxChunkCharacters, then joins neighbours again while
 * they fit. chunks() runs split() on blank lines first and, for a paragraph that is too long, on
 * the white space after a sentence end. Each piece carries the separator that followed it, so
 * joined pieces keep the breaks they had between them.
 */
#include "ai/local_cleanup_text.h"

#include "ai/internal/unicode_text.h"

namespace dorvu::ai::local_cleanup_text {

std::vector<Chunk> split(std::string_view text, std::string_view pattern) {
  auto re = text::Regex::compile(pattern);
  if (!re) return {Chunk{std::string(text), {}}};
  std::vector<Chunk> raw;
  std::size_t at = 0;
  for (const auto& m : re->findAll(text)) {
    raw.push_back({std::string(text.substr(at, m.begin - at)), std::string(text.substr(m.begin, m.end - m.begin))});
    at = m.end;
  }
  raw.push_back({std::string(text.substr(at)), {}});
  std::vector<Chunk> out;
  for (auto& c : raw) {
    if (c.text.empty()) continue;
    if (text::trim(c.text).empty() && c.separator.empty()) continue;
    out.push_back(std::move(c));
  }
  return out;
}

std::optional<std::vector<Chunk>> chunks(std::string_view dictation) {
  std::vector<Chunk> pieces;
  for (const Chunk& paragraph : split(dictation, "\\n\\s*\\n")) {
    if (text::characterCount(paragraph.text) <= kMaxChunkCharacters) {
      pieces.push_back(paragraph);
      continue;
    }
    std::vector<Chunk> sentences = split(paragraph.text, "(?<=[.!?…])\\s+");
    for (const Chunk& s : sentences)
      if (text::characterCount(s.text) > kMaxChunkCharacters) return std::nullopt;
    if (sentences.empty()) continue;
    // White space that ended the paragraph gives way to the paragraph's own break.
    sentences.back().separator = paragraph.separator;
    pieces.insert(pieces.end(), sentences.begin(), sentences.end());
  }
  // Greedy join: of pieces with 1200, 1500 and 900 characters and two-character separators, the
  // first two make 2702; the third would make 3604, so it opens a second chunk.
  std::vector<Chunk> out;
  for (const Chunk& piece : pieces) {
    if (!out.empty()) {
      std::string joined = out.back().text + out.back().separator + piece.text;
      if (text::characterCount(joined) <= kMaxChunkCharacters) {
        out.back() = Chunk{std::move(joined), piece.separator};
        continue;
      }
    }
    out.push_back(piece);
  }
  return out;
}

}  // namespace dorvu::ai::local_cleanup_text
