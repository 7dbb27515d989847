#pragma once
// Our own reader of SentencePiece unigram model files and a best-score segmenter with byte
// fallback. No normalisation beyond turning spaces into the word-boundary mark.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sonvexa::tts {

namespace SentencePieceProto {

struct Piece {
  std::string piece;
  float score = 0;
};

enum class ParseError { invalidData, unexpectedEnd, invalidUtf8 };

// Thrown by the reader; `error` says which fault the data had.
struct ParseFailure : std::exception {
  explicit ParseFailure(ParseError e) : error(e) {}
  const char* what() const noexcept override { return "SentencePiece model could not be read"; }
  ParseError error;
};

std::vector<Piece> parse(std::string_view modelData);

}  // namespace SentencePieceProto

class SentencePieceTokenizer {
 public:
  explicit SentencePieceTokenizer(std::string_view modelData);

  std::vector<int> encode(std::string_view text) const;
  // The segmentation alone, for text already prepared as `encode` prepares it.
  std::vector<int> encodePrepared(std::string_view prepared) const;

  const std::vector<SentencePieceProto::Piece>& pieces() const { return pieces_; }
  size_t maxPieceLength() const { return maxPieceLength_; }
  float unknownScore() const { return unknownScore_; }

 private:
  std::vector<SentencePieceProto::Piece> pieces_;
  std::unordered_map<std::string, int> pieceToId_;
  size_t maxPieceLength_ = 0;
  std::unordered_map<uint8_t, int> byteToId_;
  float unknownScore_ = -10;
};

}  // namespace sonvexa::tts
