#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Where words begin and end among SentencePiece token pieces ("▁" or a space starts a word),
// and how a word is written for comparison. Pure functions; linear in the pieces they read.
namespace sonvexa::asr::pieces {

bool containsNonPunctuation(std::string_view text);
// The stripped piece is non-empty and all punctuation.
bool isPunctuationPiece(std::string_view piece);
// The last marked piece when it is not the first; nothing otherwise.
std::optional<std::size_t> lastWordStartIndex(std::span<const std::string> pieces);
bool startsWord(std::span<const std::string> pieces, std::size_t index);
// One past the last piece of the word that starts at `index`.
std::size_t wordEnd(std::span<const std::string> pieces, std::size_t index);
std::vector<std::string> firstWordPieces(std::span<const std::string> pieces);
// (normalized word, frame of its first piece) for the words among the first `limit` pieces.
std::vector<std::pair<std::string, int>> timedWords(std::span<const std::string> pieces,
                                                    std::span<const int> timestamps, std::size_t limit);
std::string normalizedWord(std::span<const std::string> pieces);

}  // namespace sonvexa::asr::pieces
