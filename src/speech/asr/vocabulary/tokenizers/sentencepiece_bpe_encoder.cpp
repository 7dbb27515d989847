/*
 * Turns text into SentencePiece ids in three stages: normalise to code points with word marks,
 * split into symbols, then join neighbouring symbols by piece score until no join is known. The
 * JSON loaders all end in `fromPieces`, which checks the piece list and builds the lookup tables
 * the encoder reads. A piece's id is its position in that list, so ids also index the scores.
 */
#include "speech/asr/vocabulary/tokenizers/sentencepiece_bpe_encoder.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "speech/asr/vocabulary/internal/unicode_text.h"

namespace sonvexa::vocabulary {
namespace {

// The message carries the lead text, while the bare detail travels separately as the third
// argument.
Unexpected loadFailure(SentencePieceBPEEncoder::LoadError code, const std::string& detail) {
  const std::string lead = code == SentencePieceBPEEncoder::LoadError::InvalidFormat
                               ? "Invalid SentencePiece export: "
                               : "Unsupported SentencePiece model: ";
  return fail(code, lead + detail, detail);
}

// These code points vanish entirely, so the characters on either side become neighbours.
bool droppedControl(char32_t c) {
  return (c >= 0x01 && c <= 0x08) || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F || c == 0x8F || c == 0x9F;
}

// Includes the word mark itself (0x2581): a mark typed in the input is treated as a plain space
// and is collapsed or turned back into a mark with the others.
bool becomesSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0C:
    case 0x0D:
    case 0x1680:
    case 0x200B:
    case 0x200C:
    case 0x200E:
    case 0x200F:
    case 0x2028:
    case 0x2029:
    case 0x2581:
    case 0xFEFF:
    case 0xFFFD: return true;
    default: return false;
  }
}

constexpr char32_t kMark = 0x2581;

}  // namespace

Result<SentencePieceBPEEncoder> SentencePieceBPEEncoder::fromPieces(const std::vector<Piece>& pieces,
                                                                    std::int64_t unknownId, bool addDummyPrefix,
                                                                    bool removeExtraWhitespaces) {
  SentencePieceBPEEncoder e;
  e.m_unknownId = unknownId;
  e.m_addDummyPrefix = addDummyPrefix;
  e.m_removeExtraWhitespaces = removeExtraWhitespaces;
  // `emplace` keeps the first id when a piece text occurs twice, but a score is still pushed for
  // each piece, since `m_scores` must stay aligned with the ids.
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    const auto id = static_cast<std::int64_t>(i);
    std::u32string text = text::toScalars(p.piece);
    switch (p.type) {
      case PieceType::Normal: e.m_pieceIds.emplace(text, id); break;
      case PieceType::UserDefined:
        if (text.empty()) return loadFailure(LoadError::InvalidFormat, "empty user-defined piece " + std::to_string(i));
        e.m_pieceIds.emplace(text, id);
        e.m_userDefined.push_back(text);
        break;
      case PieceType::Unknown:
      case PieceType::Control: e.m_reservedIds.emplace(text, id); break;
      case PieceType::Byte: return loadFailure(LoadError::Unsupported, "byte-fallback pieces");
      case PieceType::Unused: return loadFailure(LoadError::Unsupported, "unused pieces");
    }
    e.m_scores.push_back(p.score);
  }
  // An empty piece list fails here too, because no id is then in range.
  if (unknownId < 0 || unknownId >= static_cast<std::int64_t>(pieces.size())) {
    return loadFailure(LoadError::InvalidFormat, "unknown id " + std::to_string(unknownId) + " out of range");
  }
  // Longest first, so the first match found in `encodeWithPieces` is also the longest one.
  std::stable_sort(e.m_userDefined.begin(), e.m_userDefined.end(),
                   [](const std::u32string& a, const std::u32string& b) { return a.size() > b.size(); });
  return e;
}

Result<SentencePieceBPEEncoder> SentencePieceBPEEncoder::fromJson(std::string_view json) {
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(json);
  } catch (const nlohmann::json::exception& ex) {
    return loadFailure(LoadError::InvalidFormat, std::string("not JSON: ") + ex.what());
  }
  if (!root.is_object()) return loadFailure(LoadError::InvalidFormat, "root is not an object");
  // A missing or non-string type is accepted; only a string naming something else is refused. The
  // normalizer check works the same way.
  if (auto it = root.find("type"); it != root.end() && it->is_string() && *it != "BPE") {
    return loadFailure(LoadError::Unsupported, "model type " + it->get<std::string>());
  }
  if (auto it = root.find("normalizer"); it != root.end() && it->is_string() && *it != "nmt_nfkc") {
    return loadFailure(LoadError::Unsupported, "normalizer " + it->get<std::string>());
  }
  auto piecesIt = root.find("pieces");
  if (piecesIt == root.end() || !piecesIt->is_array()) {
    return loadFailure(LoadError::InvalidFormat, "missing pieces");
  }
  std::vector<Piece> pieces;
  pieces.reserve(piecesIt->size());
  for (std::size_t i = 0; i < piecesIt->size(); ++i) {
    const auto& el = (*piecesIt)[i];
    // Each entry is [text, score, type]. The 1 to 6 check comes before the cast below, so the
    // result is a declared `PieceType`.
    const bool ok = el.is_array() && el.size() == 3 && el[0].is_string() && el[1].is_number() &&
                    el[2].is_number_integer() && el[2].get<std::int64_t>() >= 1 && el[2].get<std::int64_t>() <= 6;
    if (!ok) return loadFailure(LoadError::InvalidFormat, "piece " + std::to_string(i));
    pieces.push_back(Piece{el[0].get<std::string>(), el[1].get<float>(), static_cast<PieceType>(el[2].get<int>())});
  }
  // The options are optional: a missing value or one of the wrong kind leaves the default of id 0,
  // prefix on, whitespace kept.
  std::int64_t unk = 0;
  if (auto it = root.find("unk_id"); it != root.end() && it->is_number()) unk = it->get<std::int64_t>();
  bool dummy = true;
  if (auto it = root.find("add_dummy_prefix"); it != root.end() && it->is_boolean()) dummy = it->get<bool>();
  bool removeWs = false;
  if (auto it = root.find("remove_extra_whitespaces"); it != root.end() && it->is_boolean()) {
    removeWs = it->get<bool>();
  }
  return fromPieces(pieces, unk, dummy, removeWs);
}

// An empty file gets past the open check and is then reported by `fromJson` as not JSON.
Result<SentencePieceBPEEncoder> SentencePieceBPEEncoder::load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return loadFailure(LoadError::InvalidFormat, "cannot read " + file.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return fromJson(ss.str());
}

// With the prefix on and whitespace removal off, "a\tb" becomes "▁a▁b". Empty input stays empty
// and gets no prefix.
std::u32string SentencePieceBPEEncoder::normalize(std::string_view input) const {
  std::u32string cleaned;
  for (char32_t c : text::toScalars(input)) {
    if (droppedControl(c)) continue;
    cleaned.push_back(becomesSpace(c) ? U' ' : c);
  }
  // NFKC can itself produce spaces, for example from a no-break space, so collapsing and marking
  // have to come after it.
  std::u32string s = text::toScalars(text::nfkc(text::fromScalars(cleaned)));
  if (s.empty()) return {};
  if (m_removeExtraWhitespaces) {
    std::u32string collapsed;
    for (char32_t c : s) {
      // Skips leading spaces and repeats; a single trailing space can still remain and is popped
      // after the loop.
      if (c == U' ' && (collapsed.empty() || collapsed.back() == U' ')) continue;
      collapsed.push_back(c);
    }
    if (!collapsed.empty() && collapsed.back() == U' ') collapsed.pop_back();
    s = std::move(collapsed);
    if (s.empty()) return {};
  }
  for (char32_t& c : s) {
    if (c == U' ') c = kMark;
  }
  if (m_addDummyPrefix) s.insert(s.begin(), kMark);
  return s;
}

std::vector<SentencePieceBPEEncoder::EncodedPiece> SentencePieceBPEEncoder::encodeWithPieces(
    std::string_view input) const {
  const std::u32string s = normalize(input);
  if (s.empty()) return {};

  struct Symbol {
    std::u32string text;
    bool frozen = false;
    // Symbols form a linked list through indices into the vector, so a merge unlinks an entry
    // without moving the others.
    int prev = -1, next = -1;
    bool alive = true;
    std::optional<float> score;
  };
  std::vector<Symbol> symbols;
  for (std::size_t pos = 0; pos < s.size();) {
    bool matched = false;
    // User-defined pieces are cut out before any merging and marked frozen, so that no merge can
    // absorb or extend them.
    for (const std::u32string& ud : m_userDefined) {
      if (s.compare(pos, ud.size(), ud) == 0) {
        symbols.push_back(Symbol{ud, true});
        pos += ud.size();
        matched = true;
        break;
      }
    }
    if (!matched) symbols.push_back(Symbol{std::u32string(1, s[pos++]), false});
  }
  const int n = static_cast<int>(symbols.size());
  for (int i = 0; i < n; ++i) {
    symbols[i].prev = i - 1;
    symbols[i].next = i + 1 < n ? i + 1 : -1;
  }
  // Sets the score of joining symbol i with its right neighbour, or clears it when there is none,
  // either side is frozen, or the joined text is not a piece. A negative index is ignored, which
  // lets callers pass `prev` unchecked.
  auto rescore = [&](int i) {
    if (i < 0) return;
    Symbol& a = symbols[i];
    a.score.reset();
    if (a.next < 0 || a.frozen || symbols[a.next].frozen) return;
    auto it = m_pieceIds.find(a.text + symbols[a.next].text);
    if (it != m_pieceIds.end()) a.score = m_scores[static_cast<std::size_t>(it->second)];
  };
  for (int i = 0; i < n; ++i) rescore(i);

  // Each round joins the best-scoring pair, and the strict comparison gives ties to the leftmost.
  // If "ab" scores -1 and "bc" scores -2, "abc" first becomes "ab" + "c". A round removes one
  // symbol, so the loop ends.
  for (;;) {
    int best = -1;
    // Starting at 0 is sound after merges too, because only the right-hand symbol of a pair is
    // unlinked.
    for (int i = 0; i >= 0 && i < n; i = symbols[i].next) {
      if (symbols[i].score && (best < 0 || *symbols[i].score > *symbols[best].score)) best = i;
    }
    if (best < 0) break;
    Symbol& a = symbols[best];
    Symbol& b = symbols[a.next];
    a.text += b.text;
    b.alive = false;
    b.score.reset();
    a.next = b.next;
    if (a.next >= 0) symbols[a.next].prev = best;
    // Only the pairs that contain the grown symbol have changed, so these two rescores bring the
    // table up to date.
    rescore(best);
    rescore(a.prev);
  }

  std::vector<EncodedPiece> out;
  bool lastUnknown = false;
  for (int i = 0; i >= 0 && i < n; i = symbols[i].next) {
    const Symbol& sym = symbols[i];
    std::optional<std::int64_t> id;
    if (auto it = m_reservedIds.find(sym.text); it != m_reservedIds.end()) {
      id = it->second;
    } else if (auto jt = m_pieceIds.find(sym.text); jt != m_pieceIds.end()) {
      id = jt->second;
    }
    // A piece that carries the unknown id is handled like text without a piece, so it joins the
    // run below.
    if (id && *id == m_unknownId) id.reset();
    if (id) {
      out.push_back(EncodedPiece{text::fromScalars(sym.text), *id});
      lastUnknown = false;
    } else if (lastUnknown) {
      // Neighbouring unknown symbols share one entry: two unknown characters in a row give one
      // unknown id with both in its text.
      out.back().piece += text::fromScalars(sym.text);
    } else {
      out.push_back(EncodedPiece{text::fromScalars(sym.text), m_unknownId});
      lastUnknown = true;
    }
  }
  return out;
}

std::vector<std::int64_t> SentencePieceBPEEncoder::encode(std::string_view text) const {
  std::vector<std::int64_t> ids;
  for (const auto& p : encodeWithPieces(text)) ids.push_back(p.id);
  return ids;
}

}  // namespace sonvexa::vocabulary
