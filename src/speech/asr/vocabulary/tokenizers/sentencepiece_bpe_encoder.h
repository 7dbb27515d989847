#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "speech/foundation/result.h"

namespace sonvexa::vocabulary {

// Encodes text into the ids of a SentencePiece BPE model, read from a JSON export of its piece
// list. Reproduces the "nmt_nfkc" normalisation and the score-driven merging. Immutable once
// built; safe to share between threads.
class SentencePieceBPEEncoder {
 public:
  enum class PieceType { Normal = 1, Unknown = 2, Control = 3, UserDefined = 4, Unused = 5, Byte = 6 };
  enum class LoadError { InvalidFormat, Unsupported };

  struct Piece {
    std::string piece;
    float score = 0;
    PieceType type = PieceType::Normal;
  };

  struct EncodedPiece {
    std::string piece;
    std::int64_t id = 0;
    bool operator==(const EncodedPiece&) const = default;
  };

  // Errors: LoadError InvalidFormat "Invalid SentencePiece export: ..." or Unsupported
  // "Unsupported SentencePiece model: ...". An empty user-defined piece is refused
  // (InvalidFormat), since it would match everywhere without advancing.
  static Result<SentencePieceBPEEncoder> fromPieces(const std::vector<Piece>& pieces, std::int64_t unknownId,
                                                    bool addDummyPrefix, bool removeExtraWhitespaces);
  // Adds to the errors above: an unreadable file or text that is not JSON (InvalidFormat, with
  // the reader's message as detail).
  static Result<SentencePieceBPEEncoder> load(const std::filesystem::path& file);
  static Result<SentencePieceBPEEncoder> fromJson(std::string_view json);

  std::vector<EncodedPiece> encodeWithPieces(std::string_view text) const;
  std::vector<std::int64_t> encode(std::string_view text) const;

  std::int64_t unknownId() const { return m_unknownId; }
  bool addDummyPrefix() const { return m_addDummyPrefix; }
  bool removeExtraWhitespaces() const { return m_removeExtraWhitespaces; }

  // The text after normalisation, with word-boundary marks; empty when nothing is left.
  std::u32string normalize(std::string_view text) const;

 private:
  std::int64_t m_unknownId = 0;
  bool m_addDummyPrefix = true;
  bool m_removeExtraWhitespaces = false;
  std::unordered_map<std::u32string, std::int64_t> m_pieceIds;
  std::unordered_map<std::u32string, std::int64_t> m_reservedIds;
  std::vector<float> m_scores;
  std::vector<std::u32string> m_userDefined;
};

}  // namespace sonvexa::vocabulary
