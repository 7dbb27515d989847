/*
 * Joins two overlapping token lists by finding tokens that both hold at about the same time.
 * mergeChunkTokens narrows the lists to the tokens near the overlap, looks for one unbroken
 * matching run, falls back to a longest common subsequence, and cuts at the middle of the overlap
 * when nothing matches. Matches become anchors at which the output passes from the left list to
 * the right one. The boundary ids steer cuts to word starts, and the case-fold map lets pieces
 * that differ in case match. dedupeSeamWords works on whole words of an already joined stream.
 */
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "speech/asr/chunk_processor.h"
#include "speech/asr/text_utils.h"

// Joining the token lists of overlapping windows into one stream.
namespace sonvexa::asr {

namespace {

// Token timestamps count frames of this length: frame 25 is 2.0 s.
constexpr double kFrameSeconds = 0.08;

// The index is the position in the full list. Matching works on filtered copies, so a Pair has to
// be mapped through it before the full lists are used.
struct IndexedToken {
  std::size_t index;
  ChunkToken token;
  double start;
  double end;
};

struct Pair {
  std::size_t left;
  std::size_t right;
};

bool containsNonPunctuationOrSymbol(std::string_view text) {
  for (char32_t cp : decodeUtf8(text)) {
    if (!isPunctuation(cp) && !isSymbol(cp)) return true;
  }
  return false;
}

// Ids outside the case-fold map match only themselves. The time limit is exclusive and keeps a
// repeated word from matching a distant occurrence.
bool tokensMatch(const IndexedToken& a, const IndexedToken& b, const std::map<int, int>* caseFold, double tolerance) {
  bool same = a.token.token == b.token.token;
  if (!same && caseFold && !caseFold->empty()) {
    auto x = caseFold->find(a.token.token);
    auto y = caseFold->find(b.token.token);
    same = x != caseFold->end() && y != caseFold->end() && x->second == y->second;
  }
  return same && std::abs(a.start - b.start) < tolerance;
}

// Longest common subsequence of two lists; ties walk left (dropping the right element).
template <class A, class B, class Match>
std::vector<Pair> longestCommonSubsequence(const std::vector<A>& left, const std::vector<B>& right, Match match) {
  const std::size_t n = left.size(), m = right.size();
  std::vector<std::vector<int>> cell(n + 1, std::vector<int>(m + 1, 0));
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      cell[i][j] = match(left[i - 1], right[j - 1]) ? cell[i - 1][j - 1] + 1 : std::max(cell[i - 1][j], cell[i][j - 1]);
    }
  }
  std::vector<Pair> pairs;
  std::size_t i = n, j = m;
  // Walks back from the ends of both lists, so pairs come out last first and are reversed;
  // mergeUsingAnchors needs them ascending on both sides.
  while (i > 0 && j > 0) {
    if (match(left[i - 1], right[j - 1])) {
      pairs.push_back({i - 1, j - 1});
      --i;
      --j;
    } else if (cell[i][j - 1] < cell[i - 1][j]) {
      --i;
    } else {
      --j;
    }
  }
  std::reverse(pairs.begin(), pairs.end());
  return pairs;
}

ChunkTokens midpointCut(const ChunkTokens& left, const ChunkTokens& right, double leftEnd, double rightStart,
                        const std::set<int>* boundary) {
  // Left keeps what starts before the middle, right what starts at or after it. With leftEnd 14.0
  // and rightStart 12.0 the middle is 13.0 s, so left ends by frame 162 (12.96 s) and right begins
  // at 163 (13.04 s) or later.
  const double mid = (leftEnd + rightStart) / 2;
  std::size_t kcut = left.size(), rcut = right.size();
  for (std::size_t k = 0; k < left.size(); ++k) {
    if (left[k].timestamp * kFrameSeconds >= mid) {
      kcut = k;
      break;
    }
  }
  for (std::size_t k = 0; k < right.size(); ++k) {
    if (right[k].timestamp * kFrameSeconds >= mid) {
      rcut = k;
      break;
    }
  }
  // Both cuts move forward to a word start: left finishes its word, and right skips the rest of
  // the word it was cut in. If right has no later word start its cut stays, so its tokens are not
  // lost.
  if (boundary) {
    if (kcut > 0 && kcut < left.size()) {
      while (kcut < left.size() && !boundary->contains(left[kcut].token)) ++kcut;
    }
    if (rcut < right.size()) {
      std::size_t r = rcut;
      while (r < right.size() && !boundary->contains(right[r].token)) ++r;
      if (r < right.size()) rcut = r;
    }
  }
  ChunkTokens out(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(kcut));
  out.insert(out.end(), right.begin() + static_cast<std::ptrdiff_t>(rcut), right.end());
  return out;
}

// The matches must not be empty and must ascend on both sides. The output is left up to the first
// anchor, then the anchors with the longer side's tokens between them (left on a tie), then right
// after the last anchor.
ChunkTokens mergeUsingAnchors(
    const std::vector<Pair>& matched, const std::vector<IndexedToken>& L, const std::vector<IndexedToken>& R,
    const ChunkTokens& left, const ChunkTokens& right, const std::set<int>* boundary,
    const std::optional<std::pair<ChunkProcessor::WindowFrames, ChunkProcessor::WindowFrames>>& frames) {
  const std::size_t count = matched.size();
  std::vector<std::size_t> lIdx(count), rIdx(count);
  ChunkTokens anchors(count);
  for (std::size_t k = 0; k < count; ++k) {
    lIdx[k] = L[matched[k].left].index;
    rIdx[k] = R[matched[k].right].index;
    const ChunkToken& lt = left[lIdx[k]];
    const ChunkToken& rt = right[rIdx[k]];
    anchors[k] = lt;
    if (frames) {
      const int dR = rt.timestamp - frames->second.decodeStart;
      const int dL = frames->first.end - lt.timestamp;
      // Left timing stays only when the right token is under 6 frames from its window's decode
      // start and no farther from it than the left token is from its window's end. With
      // decodeStart 150 and left end 188, tokens at 153 (right) and 154 (left) give 3 and 34, so
      // left stays; a right token at 160 gives 10, so right's time is used.
      if (!(dR < 6 && dR <= dL)) {
        anchors[k].timestamp = rt.timestamp;
        anchors[k].duration = rt.duration;
      }
    }
  }
  ChunkTokens out(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(lIdx[0]));
  for (std::size_t k = 0; k < count; ++k) {
    out.push_back(anchors[k]);
    if (k + 1 == count) break;
    const auto lb = left.begin() + static_cast<std::ptrdiff_t>(lIdx[k] + 1);
    const auto le = left.begin() + static_cast<std::ptrdiff_t>(std::max(lIdx[k] + 1, lIdx[k + 1]));
    const auto rb = right.begin() + static_cast<std::ptrdiff_t>(rIdx[k] + 1);
    const auto re = right.begin() + static_cast<std::ptrdiff_t>(std::max(rIdx[k] + 1, rIdx[k + 1]));
    const bool useRight = (re - rb) > (le - lb);
    ChunkTokens gap = useRight ? ChunkTokens(rb, re) : ChunkTokens(lb, le);
    if (frames) {
      // Left gap tokens move with their anchor and are held between the two anchors: if it moved
      // from 100 to 102, a token at 104 goes to 106, or to 105 when the next anchor is there.
      const int shift = useRight ? 0 : anchors[k].timestamp - left[lIdx[k]].timestamp;
      for (ChunkToken& t : gap) {
        t.timestamp = std::min(std::max(t.timestamp + shift, anchors[k].timestamp), anchors[k + 1].timestamp);
      }
    }
    out.insert(out.end(), gap.begin(), gap.end());
  }
  const std::size_t last = rIdx.back();
  const std::size_t next = last + 1;
  if (next >= right.size()) return out;
  if (!boundary || boundary->contains(right[next].token)) {
    out.insert(out.end(), right.begin() + static_cast<std::ptrdiff_t>(next), right.end());
    return out;
  }
  // The last anchor sits inside a word: take the whole word from whichever side can supply it.
  std::optional<std::size_t> wordStart;
  for (std::size_t p = last + 1; p-- > 0;) {
    if (boundary->contains(right[p].token)) {
      wordStart = p;
      break;
    }
  }
  if (wordStart) {
    std::optional<std::size_t> cut;
    for (std::size_t p = out.size(); p-- > 0;) {
      if (boundary->contains(out[p].token)) {
        cut = p;
        break;
      }
    }
    if (cut) {
      // Drops the word begun in the output and takes right's version from its first piece, so that
      // the word comes from one side.
      out.resize(*cut);
      out.insert(out.end(), right.begin() + static_cast<std::ptrdiff_t>(*wordStart), right.end());
      return out;
    }
  }
  // One of the sides has no word start to cut at: left's pieces finish the word, then right
  // resumes at its next word start, or straight after the anchor if it has none.
  for (std::size_t p = lIdx.back() + 1; p < left.size() && !boundary->contains(left[p].token); ++p) {
    out.push_back(left[p]);
  }
  std::size_t from = next;
  while (from < right.size() && !boundary->contains(right[from].token)) ++from;
  if (from == right.size()) from = next;
  out.insert(out.end(), right.begin() + static_cast<std::ptrdiff_t>(from), right.end());
  return out;
}

}  // namespace

std::optional<std::set<int>> ChunkProcessor::makeBoundaryTokenIds(const Vocabulary& vocabulary) {
  if (vocabulary.empty()) return std::nullopt;
  std::set<int> ids;
  for (const auto& [id, piece] : vocabulary) {
    if (piece.empty()) continue;
    // Pieces made only of punctuation or symbols count as word starts too, so a cut may fall
    // before them.
    if (hasWordMarker(piece) || !containsNonPunctuationOrSymbol(piece)) ids.insert(id);
  }
  return ids;
}

std::optional<std::map<int, int>> ChunkProcessor::makeCaseFoldMap(const Vocabulary& vocabulary) {
  if (vocabulary.empty()) return std::nullopt;
  std::unordered_map<std::string, std::vector<int>> groups;
  for (const auto& [id, piece] : vocabulary) groups[lowercased(piece)].push_back(id);
  std::map<int, int> map;
  for (auto& [lower, ids] : groups) {
    if (ids.size() < 2) continue;
    // Sorted so that the fallback is the smallest id. "The" as 40 and "the" as 52 both map to 52;
    // "NASA" as 70 and "Nasa" as 90, with no "nasa", map to 70.
    std::sort(ids.begin(), ids.end());
    int canonical = ids.front();
    for (int id : ids) {
      if (vocabulary.at(id) == lower) {
        canonical = id;
        break;
      }
    }
    for (int id : ids) map[id] = canonical;
  }
  if (map.empty()) return std::nullopt;
  return map;
}

ChunkTokens ChunkProcessor::mergeChunkTokens(const ChunkTokens& left, const ChunkTokens& right,
                                             const std::set<int>* boundary, const std::map<int, int>* caseFold,
                                             std::optional<std::pair<WindowFrames, WindowFrames>> frames) const {
  if (left.empty()) return right;
  if (right.empty()) return left;
  const double leftEnd = left.back().timestamp * kFrameSeconds + kFrameSeconds;
  const double rightStart = right.front().timestamp * kFrameSeconds;
  if (leftEnd <= rightStart) {
    ChunkTokens out = left;
    out.insert(out.end(), right.begin(), right.end());
    return out;
  }
  std::vector<IndexedToken> L, R;
  for (std::size_t i = 0; i < left.size(); ++i) {
    const double s = left[i].timestamp * kFrameSeconds;
    // The overlap is widened by m_overlapSeconds: with 2.0 and a right list starting at 12.0 s,
    // left tokens ending after 10.0 s take part.
    if (s + kFrameSeconds > rightStart - m_overlapSeconds) L.push_back({i, left[i], s, s + kFrameSeconds});
  }
  for (std::size_t i = 0; i < right.size(); ++i) {
    const double s = right[i].timestamp * kFrameSeconds;
    if (s < leftEnd + m_overlapSeconds) R.push_back({i, right[i], s, s + kFrameSeconds});
  }
  if (L.size() < 2 || R.size() < 2) return midpointCut(left, right, leftEnd, rightStart, boundary);

  const double tolerance = m_overlapSeconds / 2;
  auto match = [&](const IndexedToken& a, const IndexedToken& b) { return tokensMatch(a, b, caseFold, tolerance); };
  std::vector<Pair> best;
  for (std::size_t i = 0; i < L.size(); ++i) {
    for (std::size_t j = 0; j < R.size(); ++j) {
      if (!match(L[i], R[j])) continue;
      std::vector<Pair> run;
      for (std::size_t k = 0; i + k < L.size() && j + k < R.size() && match(L[i + k], R[j + k]); ++k) {
        run.push_back({i + k, j + k});
      }
      if (run.size() > best.size()) best = std::move(run);
    }
  }
  // An unbroken run has to cover half of the left candidates, rounded down: 9 need 4, while 3 or
  // fewer need one match.
  const std::size_t required = L.size() < 4 ? 1 : L.size() / 2;
  std::vector<Pair> anchors;
  if (best.size() >= required) {
    anchors = std::move(best);
  } else {
    anchors = longestCommonSubsequence(L, R, match);
    if (anchors.empty()) return midpointCut(left, right, leftEnd, rightStart, boundary);
  }
  return mergeUsingAnchors(anchors, L, R, left, right, boundary, frames);
}

// Raises a timestamp that falls below its predecessor: 10, 14, 12, 15 becomes 10, 14, 14, 15.
// Durations stay as they are.
ChunkTokens ChunkProcessor::enforceMonotonicTimestamps(ChunkTokens tokens) {
  for (std::size_t i = 1; i < tokens.size(); ++i) {
    tokens[i].timestamp = std::max(tokens[i].timestamp, tokens[i - 1].timestamp);
  }
  return tokens;
}

ChunkTokens ChunkProcessor::dedupeSeamWords(const ChunkTokens& tokens, const Vocabulary& vocabulary) const {
  if (vocabulary.empty() || tokens.size() < 2) return tokens;
  const int maxGapFrames = static_cast<int>(std::lround(m_overlapSeconds / kFrameSeconds));
  struct Word {
    ChunkTokens tokens;
    std::string core;
    int startTimestamp = 0;
    bool endsSentence = false;
  };
  std::vector<Word> words;
  std::vector<std::string> texts;
  for (const ChunkToken& t : tokens) {
    auto it = vocabulary.find(t.token);
    const std::string piece = it != vocabulary.end() ? it->second : std::string();
    // The first token opens a word even without a marker, so words.back() is valid below.
    if (words.empty() || hasWordMarker(piece)) {
      words.push_back({{}, {}, t.timestamp, false});
      texts.emplace_back();
    }
    words.back().tokens.push_back(t);
    texts.back() += hasWordMarker(piece) ? stripOneMarker(piece) : piece;
  }
  for (std::size_t w = 0; w < words.size(); ++w) {
    const std::vector<char32_t> cps = decodeUtf8(texts[w]);
    std::size_t b = 0, e = cps.size();
    auto trims = [](char32_t c) { return isPunctuation(c) || isBlank(c); };
    while (b < e && trims(cps[b])) ++b;
    while (e > b && trims(cps[e - 1])) --e;
    words[w].core = encodeUtf8(std::vector<char32_t>(cps.begin() + b, cps.begin() + e));
    words[w].endsSentence =
        !cps.empty() && (cps.back() == '.' || cps.back() == '?' || cps.back() == '!' || cps.back() == ':');
  }
  std::vector<bool> kept(words.size(), true);
  std::optional<std::size_t> prev;
  for (std::size_t j = 0; j < words.size(); ++j) {
    if (prev) {
      const Word& a = words[*prev];
      const Word& b = words[j];
      const std::vector<char32_t> bcps = decodeUtf8(b.core);
      // Only spellings that differ in case count, so "very very" stays. A word after a sentence
      // end is kept, since its capital may belong there: "stop. Stop" is left alone. The
      // empty-core test has to precede bcps.front().
      const bool duplicate = !a.core.empty() && !b.core.empty() && a.core != b.core &&
                             lowercased(a.core) == lowercased(b.core) && isLetter(bcps.front()) && !a.endsSentence &&
                             b.startTimestamp - a.startTimestamp <= maxGapFrames;
      if (duplicate) {
        // The all-lower-case spelling survives: "The the" and "the The" both become "the".
        // Otherwise the earlier word stays.
        if (b.core == lowercased(b.core) && a.core != lowercased(a.core)) {
          kept[*prev] = false;
          prev = j;
        } else {
          kept[j] = false;
        }
        // Skipping the update below leaves prev on the survivor, so a third copy is compared with
        // it as well.
        continue;
      }
    }
    prev = j;
  }
  ChunkTokens out;
  for (std::size_t w = 0; w < words.size(); ++w) {
    if (kept[w]) out.insert(out.end(), words[w].tokens.begin(), words[w].tokens.end());
  }
  return out;
}

}  // namespace sonvexa::asr
