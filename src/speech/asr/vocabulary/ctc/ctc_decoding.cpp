/*
 * Turns frame-by-frame CTC log probabilities into text, either greedily or with a prefix beam
 * search that can consult a bigram language model. Both routes reduce the frames to token ids
 * under the CTC rule that repeats collapse unless a blank separates them, and then share one
 * function to turn ids into text. The beam search keeps acoustic and language model scores apart
 * and adds them only when ranking. The array overloads read the same data from a flat tensor.
 */
#include "speech/asr/vocabulary/ctc/ctc_decoding.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "speech/asr/vocabulary/internal/unicode_text.h"

namespace sonvexa::vocabulary {
namespace {

constexpr float kNegInf = -std::numeric_limits<float>::infinity();

// One candidate prefix. Its probability is split by whether the last frame was a blank, because
// that decides if a repeated token extends the prefix or collapses into it. wordPieces holds the
// word still being built and prevWord the last finished one, which is the context for the next
// bigram score.
struct CtcBeam {
  std::vector<std::int64_t> prefix;
  float pBlank = kNegInf;
  float pNonBlank = kNegInf;
  float lmScore = 0;
  std::vector<std::string> wordPieces;
  std::optional<std::string> prevWord;

  float totalAcoustic() const { return logAddExp(pBlank, pNonBlank); }
  float total() const { return totalAcoustic() + lmScore; }
};

std::string joined(const std::vector<std::string>& pieces) {
  std::string s;
  for (const auto& p : pieces) s += p;
  return s;
}

// Flattens the index as t * V + v, which reads the first batch entry. A wrong rank or an empty
// dimension gives no rows, and the search turns that into empty text.
std::vector<std::vector<float>> rowsOf(const MultiArray& a) {
  std::vector<std::vector<float>> rows;
  if (a.rank() != 3) return rows;
  const std::int64_t T = a.shape()[1], V = a.shape()[2];
  if (T < 1 || V < 1) return rows;
  rows.assign(static_cast<std::size_t>(T), std::vector<float>(static_cast<std::size_t>(V)));
  for (std::int64_t t = 0; t < T; ++t) {
    for (std::int64_t v = 0; v < V; ++v)
      rows[static_cast<std::size_t>(t)][static_cast<std::size_t>(v)] = static_cast<float>(a.value(t * V + v));
  }
  return rows;
}

}  // namespace

float logAddExp(float a, float b) {
  // These early returns also keep two minus infinities from being subtracted below, which would
  // give NaN.
  if (a == kNegInf) return b;
  if (b == kNegInf) return a;
  // With the larger value factored out, both exponents are at most 0. For a = b = -1 the result is
  // -1 + ln 2, about -0.307.
  const float m = std::max(a, b);
  return m + std::log(std::exp(a - m) + std::exp(b - m));
}

std::string decodeCtcTokenIds(const std::vector<std::int64_t>& ids, const CtcVocabulary& vocabulary) {
  std::string s;
  for (std::int64_t id : ids) {
    if (auto it = vocabulary.find(id); it != vocabulary.end()) s += it->second;
  }
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    // The marker is several bytes long, so it is matched and skipped as a unit while other bytes
    // are copied one at a time. Pieces "▁hel", "lo", "▁world" become " hello world" before
    // trimming.
    if (s.compare(i, text::kWordBoundary.size(), text::kWordBoundary) == 0) {
      out.push_back(' ');
      i += text::kWordBoundary.size();
    } else {
      out.push_back(s[i++]);
    }
  }
  return text::trimHorizontal(out);
}

std::string ctcGreedyDecode(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary,
                            std::int64_t blankId) {
  // -1 equals no column index, so the first frame is never taken for a repeat.
  std::int64_t prev = -1;
  std::vector<std::int64_t> out;
  for (const auto& row : logProbs) {
    if (row.empty()) continue;
    const auto best = static_cast<std::int64_t>(std::max_element(row.begin(), row.end()) - row.begin());
    if (best != blankId && best != prev) out.push_back(best);
    // Updated for blanks as well. With blank 0, the best ids 5 5 0 5 yield 5 5, because the blank
    // resets the comparison.
    prev = best;
  }
  return decodeCtcTokenIds(out, vocabulary);
}

std::string ctcGreedyDecode(const MultiArray& logProbs, const CtcVocabulary& vocabulary, std::int64_t blankId) {
  if (logProbs.rank() != 3 || logProbs.shape()[2] < 1) return {};
  const std::int64_t T = logProbs.shape()[1], V = logProbs.shape()[2];
  std::int64_t prev = -1;
  std::vector<std::int64_t> out;
  for (std::int64_t t = 0; t < T; ++t) {
    std::int64_t best = 0;
    float bestValue = kNegInf;
    for (std::int64_t v = 0; v < V; ++v) {
      const auto x = static_cast<float>(logProbs.value(t * V + v));
      // The strict comparison keeps the lowest index on a tie, as max_element does in the other
      // overload. A NaN never wins.
      if (x > bestValue) {
        bestValue = x;
        best = v;
      }
    }
    if (best != blankId && best != prev) out.push_back(best);
    prev = best;
  }
  return decodeCtcTokenIds(out, vocabulary);
}

// Each frame extends the surviving prefixes with the blank and the strongest tokens, merges paths
// that reach the same prefix, and prunes to beamWidth. A beamWidth of 0 leaves no beams and gives
// empty text; tokenCandidates of 0 allows only blanks.
std::string ctcBeamSearch(const std::vector<std::vector<float>>& logProbs, const CtcVocabulary& vocabulary,
                          const ARPALanguageModel* lm, std::int64_t beamWidth, float lmWeight, float wordBonus,
                          std::int64_t blankId, std::int64_t tokenCandidates) {
  if (logProbs.empty() || logProbs.front().empty()) return {};
  const std::size_t V0 = logProbs.front().size();
  beamWidth = std::max<std::int64_t>(beamWidth, 0);
  tokenCandidates = std::max<std::int64_t>(tokenCandidates, 0);
  // The empty prefix starts with probability 1 and counts as ending in a blank, so a first token
  // has nothing to collapse into.
  std::vector<CtcBeam> beams{CtcBeam{{}, 0.0f, kNegInf, 0, {}, std::nullopt}};
  const std::string mark(text::kWordBoundary);

  for (const auto& row : logProbs) {
    const float blank = blankId >= 0 && blankId < static_cast<std::int64_t>(row.size())
                            ? row[static_cast<std::size_t>(blankId)]
                            : kNegInf;
    std::vector<std::int64_t> cands;
    for (std::size_t v = 0; v < V0 && v < row.size(); ++v) {
      if (static_cast<std::int64_t>(v) != blankId) cands.push_back(static_cast<std::int64_t>(v));
    }
    // Best tokens first; the stable sort keeps the lower id ahead on equal scores, so the cut
    // below is deterministic.
    std::stable_sort(cands.begin(), cands.end(), [&](std::int64_t a, std::int64_t b) {
      return row[static_cast<std::size_t>(a)] > row[static_cast<std::size_t>(b)];
    });
    if (static_cast<std::int64_t>(cands.size()) > tokenCandidates)
      cands.resize(static_cast<std::size_t>(tokenCandidates));

    // Maps a prefix to its position in next, so that probabilities of different paths to the same
    // prefix are summed instead of competing.
    std::map<std::vector<std::int64_t>, std::size_t> index;
    std::vector<CtcBeam> next;
    auto add = [&](const std::vector<std::int64_t>& prefix, bool toBlank, float x, const CtcBeam& lmFrom,
                   float lmScore) -> void {
      auto it = index.find(prefix);
      if (it == index.end()) {
        CtcBeam b{prefix, kNegInf, kNegInf, lmScore, lmFrom.wordPieces, lmFrom.prevWord};
        (toBlank ? b.pBlank : b.pNonBlank) = x;
        index.emplace(prefix, next.size());
        next.push_back(std::move(b));
      } else {
        // Only the acoustic part is merged. The language model state already stored can stay,
        // since it follows from the prefix alone.
        float& f = toBlank ? next[it->second].pBlank : next[it->second].pNonBlank;
        f = logAddExp(f, x);
      }
    };
    for (const auto& beam : beams) {
      const float a = beam.totalAcoustic();
      // A blank leaves the prefix as it is, whichever way the beam ended.
      add(beam.prefix, true, a + blank, beam, beam.lmScore);
      for (std::int64_t c : cands) {
        const float l = row[static_cast<std::size_t>(c)];
        CtcBeam lmNext{{}, kNegInf, kNegInf, 0, beam.wordPieces, beam.prevWord};
        float h = 0;
        if (lm) {
          auto pv = vocabulary.find(c);
          const std::string piece = pv == vocabulary.end() ? std::string() : pv->second;
          // A piece that starts with the boundary marker shows that the previous word is complete,
          // so that word is scored now. After "▁hel", "lo", the piece "▁world" scores "hello",
          // makes it prevWord and starts a new word with "world".
          if (piece.compare(0, mark.size(), mark) == 0) {
            const std::string w = joined(beam.wordPieces);
            // Empty at the start of the text or after a bare marker; nothing is scored then and
            // prevWord stays.
            if (!w.empty()) {
              h = wordBonus + lmWeight * lm->score(w, beam.prevWord);
              lmNext.prevWord = w;
            }
            lmNext.wordPieces.clear();
            if (piece.size() > mark.size()) lmNext.wordPieces.push_back(piece.substr(mark.size()));
          } else {
            lmNext.wordPieces.push_back(piece);
          }
        }
        std::vector<std::int64_t> extended = beam.prefix;
        extended.push_back(c);
        // For prefix [7] and token 7, a path that ended in 7 collapses back into [7], while only a
        // path that ended in a blank may grow to [7, 7]. Using the combined probability for both
        // would count paths twice.
        if (!beam.prefix.empty() && beam.prefix.back() == c) {
          add(beam.prefix, false, beam.pNonBlank + l, beam, beam.lmScore);
          add(extended, false, beam.pBlank + l, lmNext, beam.lmScore + h);
        } else {
          add(extended, false, a + l, lmNext, beam.lmScore + h);
        }
      }
    }
    // The ranking includes the language model, but a word still in progress has not been scored
    // yet.
    std::stable_sort(next.begin(), next.end(),
                     [](const CtcBeam& x, const CtcBeam& y) { return x.total() > y.total(); });
    if (static_cast<std::int64_t>(next.size()) > beamWidth) next.resize(static_cast<std::size_t>(beamWidth));
    beams = std::move(next);
  }
  // No marker follows the last word, so it is scored here, before the winner is chosen; this can
  // change the order of the beams.
  if (lm) {
    for (auto& b : beams) {
      const std::string w = joined(b.wordPieces);
      if (!w.empty()) b.lmScore += wordBonus + lmWeight * lm->score(w, b.prevWord);
    }
  }
  if (beams.empty()) return {};
  std::size_t best = 0;
  for (std::size_t i = 1; i < beams.size(); ++i) {
    if (beams[i].total() > beams[best].total()) best = i;
  }
  return decodeCtcTokenIds(beams[best].prefix, vocabulary);
}

std::string ctcBeamSearch(const MultiArray& logProbs, const CtcVocabulary& vocabulary, const ARPALanguageModel* lm,
                          std::int64_t beamWidth, float lmWeight, float wordBonus, std::int64_t blankId,
                          std::int64_t tokenCandidates) {
  return ctcBeamSearch(rowsOf(logProbs), vocabulary, lm, beamWidth, lmWeight, wordBonus, blankId, tokenCandidates);
}

}  // namespace sonvexa::vocabulary
