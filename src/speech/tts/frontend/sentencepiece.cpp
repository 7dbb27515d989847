/*
 * Reads a serialized unigram model into scored pieces and splits text into the piece ids with the
 * highest total score. The parser walks the protobuf bytes with a cursor and throws on damaged
 * data, so a tokenizer is either fully built or not built at all. Its constructor derives the
 * lookup maps, the longest piece length and the unknown score; encoding only reads them. Ids are
 * positions in the piece list, so that list must keep the order of the model.
 */
#include "speech/tts/frontend/sentencepiece.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "speech/foundation/utf8.h"

namespace sonvexa::tts {

namespace SentencePieceProto {

namespace {

// A forward cursor over bytes it does not own: the views it hands out point into the caller's
// data. pos_ never passes the end, which the subtraction in bytes() relies on.
class Wire {
 public:
  explicit Wire(std::string_view d) : data_(d) {}
  bool done() const { return pos_ >= data_.size(); }

  // Seven bits per byte, lowest group first: AC 02 gives 44 + (2 << 7) = 300. The tenth byte
  // supplies bit 63 only, and a continuation bit there is refused.
  uint64_t varint() {
    uint64_t v = 0;
    for (int i = 0; i < 10; ++i) {
      if (pos_ >= data_.size()) throw ParseFailure(ParseError::unexpectedEnd);
      const auto b = static_cast<uint8_t>(data_[pos_++]);
      if (i == 9) {
        if (b & 0x80) throw ParseFailure(ParseError::invalidData);
        v |= static_cast<uint64_t>(b & 1) << 63;
        return v;
      }
      v |= static_cast<uint64_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) return v;
    }
    return v;
  }

  std::string_view bytes(uint64_t n) {
    // Comparing with what is left, instead of adding n to pos_, cannot overflow on a huge declared
    // length.
    if (n > data_.size() - pos_) throw ParseFailure(ParseError::unexpectedEnd);
    const std::string_view out = data_.substr(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return out;
  }

  // An unwanted field must be consumed to its exact length, or the next tag would be read from the
  // middle of it. Wire types without a case, such as groups, are refused.
  void skip(uint32_t wire_type) {
    switch (wire_type) {
      case 0: varint(); break;
      case 1: bytes(8); break;
      case 2: bytes(varint()); break;
      case 5: bytes(4); break;
      default: throw ParseFailure(ParseError::invalidData);
    }
  }

 private:
  std::string_view data_;
  size_t pos_ = 0;
};

bool valid_utf8(std::string_view s) { return isValidUtf8(s); }

Piece parse_piece(std::string_view data) {
  Piece p;
  Wire w(data);
  while (!w.done()) {
    const uint64_t tag = w.varint();
    // The low three bits are the wire type and the rest the field number: 0x0A is field 1, type 2.
    const auto field = tag >> 3;
    const auto type = static_cast<uint32_t>(tag & 7);
    if (field == 1 && type == 2) {
      const std::string_view text = w.bytes(w.varint());
      if (!valid_utf8(text)) throw ParseFailure(ParseError::invalidUtf8);
      p.piece = std::string(text);
    } else if (field == 2 && type == 5) {
      const std::string_view raw = w.bytes(4);
      uint32_t bits = 0;
      // The score is stored little-endian; building it by shifts from the last byte down gives the
      // same bits on any host.
      for (int i = 3; i >= 0; --i) bits = (bits << 8) | static_cast<uint8_t>(raw[static_cast<size_t>(i)]);
      std::memcpy(&p.score, &bits, sizeof(float));
    } else {
      w.skip(type);
    }
  }
  return p;
}

}  // namespace

std::vector<Piece> parse(std::string_view modelData) {
  std::vector<Piece> pieces;
  Wire w(modelData);
  while (!w.done()) {
    const uint64_t tag = w.varint();
    const auto type = static_cast<uint32_t>(tag & 7);
    if ((tag >> 3) == 1 && type == 2) pieces.push_back(parse_piece(w.bytes(w.varint())));
    else w.skip(type);
  }
  return pieces;
}

}  // namespace SentencePieceProto

namespace {

size_t scalar_count(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

// Byte offsets of each scalar of valid UTF-8, with the end as the last entry.
std::vector<size_t> scalar_offsets(std::string_view s) {
  std::vector<size_t> offsets;
  for (size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) offsets.push_back(i);
  offsets.push_back(s.size());
  return offsets;
}

}  // namespace

SentencePieceTokenizer::SentencePieceTokenizer(std::string_view modelData)
    : pieces_(SentencePieceProto::parse(modelData)) {
  float min_score = 0;
  for (size_t i = 0; i < pieces_.size(); ++i) {
    // When two pieces share a text, the later index wins.
    pieceToId_[pieces_[i].piece] = static_cast<int>(i);
    maxPieceLength_ = std::max(maxPieceLength_, scalar_count(pieces_[i].piece));
    if (pieces_[i].score < min_score) min_score = pieces_[i].score;
  }
  // Ten below the lowest score, or below 0 if no score is negative: scores -3 and -12.5 give
  // -22.5. An unknown scalar thus costs more than any single piece.
  unknownScore_ = min_score - 10;
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof(name), "<0x%02X>", b);
    // Byte pieces are found by name, with two upper-case hex digits: byte 10 is "<0x0A>".
    const auto it = pieceToId_.find(name);
    if (it != pieceToId_.end()) byteToId_[static_cast<uint8_t>(b)] = it->second;
  }
}

// "hello world" becomes "▁hello▁world"; a leading space in the text therefore yields two marks.
std::vector<int> SentencePieceTokenizer::encode(std::string_view text) const {
  if (text.empty()) return {};
  std::string prepared = "\u2581";
  for (char c : text) {
    if (c == ' ') prepared += "\u2581";
    else prepared += c;
  }
  return encodePrepared(prepared);
}

// Viterbi search over scalar positions: best[i] is the top score of a split of the first i
// scalars, and back[i] holds the last piece's id and where it starts.
std::vector<int> SentencePieceTokenizer::encodePrepared(std::string_view prepared) const {
  const std::vector<size_t> at = scalar_offsets(prepared);
  const size_t n = at.size() - 1;
  if (n == 0 || maxPieceLength_ == 0) return {};
  constexpr float kNone = -std::numeric_limits<float>::infinity();
  std::vector<float> best(n + 1, kNone);
  std::vector<std::pair<int, size_t>> back(n + 1, {0, 0});
  best[0] = 0;
  std::string candidate;
  for (size_t s = 0; s < n; ++s) {
    if (best[s] == kNone) continue;
    bool single_is_piece = false;
    for (size_t len = 1; len <= std::min(maxPieceLength_, n - s); ++len) {
      candidate.assign(prepared.substr(at[s], at[s + len] - at[s]));
      const auto it = pieceToId_.find(candidate);
      if (it == pieceToId_.end()) continue;
      if (len == 1) single_is_piece = true;
      const float total = best[s] + pieces_[static_cast<size_t>(it->second)].score;
      // The strict comparison keeps the first of equal scores, which has the earliest start and so
      // the longest last piece.
      if (best[s + len] < total) {
        best[s + len] = total;
        back[s + len] = {it->second, s};
      }
    }
    // Without a one-scalar piece, an unknown step (id -1) keeps the next position reachable.
    if (!single_is_piece) {
      const float total = best[s] + unknownScore_;
      if (best[s + 1] < total) {
        best[s + 1] = total;
        back[s + 1] = {-1, s};
      }
    }
  }
  std::vector<int> reversed;
  for (size_t pos = n; pos > 0;) {
    const auto [id, start] = back[pos];
    if (id != -1) {
      reversed.push_back(id);
    } else {
      const std::string_view scalar = prepared.substr(at[start], at[start + 1] - at[start]);
      std::vector<int> ids;
      bool complete = true;
      for (unsigned char b : scalar) {
        const auto it = byteToId_.find(b);
        if (it == byteToId_.end()) {
          complete = false;
          break;
        }
        ids.push_back(it->second);
      }
      // The ids are collected from the end of the text, so a scalar's bytes go in backwards too
      // and the final reversal puts them right. A scalar lacking an id for one of its bytes adds
      // nothing.
      if (complete) reversed.insert(reversed.end(), ids.rbegin(), ids.rend());
    }
    pos = start;
  }
  return {reversed.rbegin(), reversed.rend()};
}

}  // namespace sonvexa::tts
