/*
 * Finds where a keyword's token sequence fits best in a matrix of CTC log probabilities. The
 * keyword is expanded with blanks, and a dynamic programme keeps the best single path to each
 * state, together with the frames where that path starts and ends. A path may start at any frame
 * without cost, so the last column tells, row by row, how well the keyword has been completed by
 * then. findCandidates turns peaks of that column into spans. Start frames are inclusive and end
 * frames exclusive.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "speech/asr/vocabulary/ctc/ctc_keyword_spotter.h"

namespace sonvexa::vocabulary::CtcDPAlgorithm {
namespace {
// Its negative stands in for minus infinity. Adding an ordinary log probability to it still leaves
// a value below kUnreachable.
constexpr float kFmax = std::numeric_limits<float>::max();
constexpr float kUnreachable = -1.7014117e38f;  // -2^127: anything at or below is unreachable
}  // namespace

// Ids [5, 9] become blank, 5, blank, 9, blank. Token n, counted from 1, therefore sits at 2n - 1
// and its trailing blank at 2n, which fillDPTable relies on.
std::vector<ExpandedSymbol> expandSymbols(const std::vector<std::int64_t>& ids) {
  using K = ExpandedSymbol::Kind;
  std::vector<ExpandedSymbol> out;
  out.reserve(2 * ids.size() + 1);
  out.push_back({K::Blank, 0});
  for (std::int64_t id : ids) {
    out.push_back(id == ContextBiasingConstants::wildcardTokenId ? ExpandedSymbol{K::Wildcard, 0}
                                                                 : ExpandedSymbol{K::Token, id});
    out.push_back({K::Blank, 0});
  }
  return out;
}

std::int64_t nonWildcardCount(const std::vector<std::int64_t>& ids) {
  return std::count_if(ids.begin(), ids.end(),
                       [](std::int64_t id) { return id != ContextBiasingConstants::wildcardTokenId; });
}

// Row r describes the state after r frames, so the tables have T + 1 rows and frame numbers
// relative to firstRow. A given rowCount is not checked: firstRow + rowCount must not exceed the
// number of rows in logProbs.
Tables fillDPTable(const LogProbMatrix& logProbs, const std::vector<std::int64_t>& keywordTokens, std::int64_t blankId,
                   std::size_t firstRow, std::optional<std::size_t> rowCount) {
  using K = ExpandedSymbol::Kind;
  const std::size_t T = rowCount.value_or(logProbs.size() - std::min(firstRow, logProbs.size()));
  const std::size_t N = keywordTokens.size();
  const auto sym = expandSymbols(keywordTokens);
  const std::size_t L = sym.size();

  // Two rolling rows of the full state space; the output tables keep every row.
  std::vector<float> alphaPrev(L, -kFmax), alphaCur(L, -kFmax);
  std::vector<std::int64_t> startPrev(L, 0), startCur(L, 0), endPrev(L, 0), endCur(L, 0);
  Tables t;
  t.score.assign(T + 1, std::vector<float>(N + 1, 0.0f));
  t.start.assign(T + 1, std::vector<std::int64_t>(N + 1, 0));
  t.end.assign(T + 1, std::vector<std::int64_t>(N + 1, 0));

  auto emitRow = [&](std::size_t r, const std::vector<float>& a, const std::vector<std::int64_t>& st,
                     const std::vector<std::int64_t>& en) {
    for (std::size_t n = 1; n <= N; ++n) {
      const float tv = a[2 * n - 1], uv = a[2 * n];
      // A keyword prefix is complete either on its last token or on the blank after it; the better
      // one is reported, and the token on a tie.
      const std::size_t pos = tv >= uv ? 2 * n - 1 : 2 * n;
      t.score[r][n] = a[pos];
      t.start[r][n] = st[pos];
      t.end[r][n] = en[pos];
    }
  };
  alphaPrev[0] = 0;
  startPrev[0] = 0;
  emitRow(0, alphaPrev, startPrev, endPrev);

  for (std::size_t r = 1; r <= T; ++r) {
    const std::size_t f = r - 1;
    const std::vector<float>& frame = logProbs[firstRow + f];
    const auto V = static_cast<std::int64_t>(frame.size());
    std::fill(alphaCur.begin(), alphaCur.end(), -kFmax);
    std::fill(startCur.begin(), startCur.end(), 0);
    std::fill(endCur.begin(), endCur.end(), 0);
    // State 0 costs nothing in any row, which lets the keyword begin at any frame without paying
    // for the audio before it.
    alphaCur[0] = 0;
    startCur[0] = static_cast<std::int64_t>(r);
    for (std::size_t s = 1; s < L; ++s) {
      const ExpandedSymbol& x = sym[s];
      // A wildcard keeps this 0 and so matches any frame for free. A token id outside the frame is
      // made unreachable, whereas a missing blank column costs nothing.
      float e = 0;
      if (x.kind == K::Token) {
        e = x.id >= 0 && x.id < V ? frame[static_cast<std::size_t>(x.id)] : -kFmax;
      } else if (x.kind == K::Blank) {
        e = blankId >= 0 && blankId < V ? frame[static_cast<std::size_t>(blankId)] : 0.0f;
      }
      const float stay = alphaPrev[s];
      const float advance = alphaPrev[s - 1];
      // A skip jumps over the blank between two symbols. Two equal tokens must pass through that
      // blank, since CTC would otherwise collapse them into one; two wildcards in a row must do so
      // as well.
      bool skipAllowed = false;
      if (s >= 2) {
        const ExpandedSymbol& b = sym[s - 2];
        if (x.kind == K::Token) skipAllowed = b.kind == K::Wildcard || (b.kind == K::Token && b.id != x.id);
        else if (x.kind == K::Wildcard) skipAllowed = b.kind != K::Wildcard;
      }
      const float skip = skipAllowed ? alphaPrev[s - 2] : -kFmax;
      std::size_t from;
      float chosen;
      // Picks the best of staying, advancing and skipping; on a tie the smaller step wins.
      if (stay < advance) {
        if (advance < skip) {
          chosen = skip;
          from = s - 2;
        } else {
          chosen = advance;
          from = s - 1;
        }
      } else {
        if (stay < skip) {
          chosen = skip;
          from = s - 2;
        } else {
          chosen = stay;
          from = s;
        }
      }
      // The cell keeps the -kFmax it was filled with, so unreachable states do not build up sums.
      if (chosen <= kUnreachable) continue;
      alphaCur[s] = e + chosen;
      if (from == s - 1 && s == 1) {
        startCur[s] = static_cast<std::int64_t>(f);
      } else {
        startCur[s] = startPrev[from];
      }
      // A blank carries the old end forward, so trailing blanks do not lengthen the match.
      endCur[s] = x.kind == K::Blank ? endPrev[from] : static_cast<std::int64_t>(r);
    }
    emitRow(r, alphaCur, startCur, endCur);
    std::swap(alphaPrev, alphaCur);
    std::swap(startPrev, startCur);
    std::swap(endPrev, endCur);
  }
  return t;
}

std::vector<Candidate> findCandidates(const LogProbMatrix& logProbs, const std::vector<std::int64_t>& keywordTokens,
                                      bool mergeOverlapping, std::int64_t blankId, float threshold) {
  const std::size_t T = logProbs.size();
  const std::size_t N = keywordTokens.size();
  // Each symbol takes at least one frame, so fewer frames than tokens cannot hold the keyword. For
  // the same reason the scans below start at row N.
  if (N == 0 || T == 0 || T < N) return {};
  const Tables t = fillDPTable(logProbs, keywordTokens, blankId);
  const std::int64_t nw = nonWildcardCount(keywordTokens);
  // Wildcards add nothing to the score, so the average is taken over the real tokens; a keyword of
  // wildcards alone divides by 1.
  const float d = nw == 0 ? 1.0f : static_cast<float>(nw);
  auto value = [&](std::size_t r) { return t.score[r][N] / d; };
  std::vector<Candidate> out;
  for (std::size_t r = N; r <= T; ++r) {
    const float v = value(r);
    const float prev = r > N ? value(r - 1) : -kFmax;
    const float next = r < T ? value(r + 1) : -kFmax;
    // Equality is allowed only towards the previous row, so a plateau counts once, at its last
    // row: -2, -1, -1, -3 peaks at the second -1.
    if (prev <= v && next < v && v >= threshold) out.push_back({v, t.start[r][N], t.end[r][N]});
  }
  // Comparisons with NaN are false, so a NaN neighbour can hide a peak. This takes the best usable
  // row instead, under the same threshold.
  if (out.empty()) {
    std::optional<std::size_t> best;
    for (std::size_t r = N; r <= T; ++r) {
      const float v = value(r);
      if (std::isnan(v)) continue;
      if (!best || v > value(*best)) best = r;
    }
    if (best && value(*best) >= threshold) out.push_back({value(*best), t.start[*best][N], t.end[*best][N]});
  }
  if (mergeOverlapping && out.size() > 1) {
    std::stable_sort(out.begin(), out.end(),
                     [](const Candidate& a, const Candidate& b) { return a.startFrame < b.startFrame; });
    std::vector<Candidate> merged{out.front()};
    for (std::size_t i = 1; i < out.size(); ++i) {
      Candidate& last = merged.back();
      const Candidate& cur = out[i];
      // Ends are exclusive, so spans that merely touch are merged too. The better score brings its
      // own start, while the later end is kept: (-0.5, 10, 20) and (-0.2, 15, 18) become (-0.2,
      // 15, 20).
      if (last.endFrame >= cur.startFrame) {
        const bool curWins = cur.score > last.score;
        last = Candidate{curWins ? cur.score : last.score, curWins ? cur.startFrame : last.startFrame,
                         std::max(last.endFrame, cur.endFrame)};
      } else {
        merged.push_back(cur);
      }
    }
    out = std::move(merged);
  }
  return out;
}

}  // namespace sonvexa::vocabulary::CtcDPAlgorithm
