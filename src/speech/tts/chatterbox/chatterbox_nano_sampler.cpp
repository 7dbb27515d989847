/*
 * Picks one token id from a row of logits by narrowing a working copy in stages, then walking the
 * surviving weights with a single uniform draw. Temperature comes first, then top-k and top-p mark
 * removed entries with minus infinity. The repetition penalty runs last, so it shifts the odds
 * among survivors but never changes which tokens survive. Nothing is kept between calls.
 */
#include "speech/tts/chatterbox/chatterbox_nano_sampler.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>

namespace sonvexa::tts {

namespace {

constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();

bool counts(float x) { return !std::isnan(x) && x != kMinusInfinity; }

// Largest logit, NaN ignored; minus infinity when there is none.
float largest(const std::vector<float>& x) {
  float m = kMinusInfinity;
  for (float v : x) {
    if (!std::isnan(v) && v > m) m = v;
  }
  return m;
}

// e^(x − m) for every logit still in play, 0 for the rest (NaN weights count as removed).
std::vector<float> weights(const std::vector<float>& x) {
  // Subtracting the largest logit makes the top weight 1, so large logits cannot overflow the
  // exponential.
  const float m = largest(x);
  std::vector<float> w(x.size(), 0.0f);
  for (size_t i = 0; i < x.size(); ++i) {
    if (!counts(x[i])) continue;
    const float e = std::exp(x[i] - m);
    w[i] = std::isnan(e) ? 0.0f : e;
  }
  return w;
}

}  // namespace

int64_t chatterboxNanoSampleToken(std::span<const float> logits, std::span<const int64_t> history,
                                  const ChatterboxNanoSampling& settings, double uniform) {
  std::vector<float> x(logits.begin(), logits.end());
  const size_t n = x.size();

  if (settings.temperature > 0.0f && settings.temperature != 1.0f) {
    const float scale = 1.0f / settings.temperature;
    for (float& v : x) v *= scale;
  }

  if (settings.topK >= 1 && static_cast<size_t>(settings.topK) < n) {
    std::vector<float> sorted = x;
    // NaN sorts last so the ordering stays strict-weak.
    auto firstIsLarger = [](float a, float b) {
      if (std::isnan(a)) return false;
      if (std::isnan(b)) return true;
      return a > b;
    };
    std::nth_element(sorted.begin(), sorted.begin() + settings.topK - 1, sorted.end(), firstIsLarger);
    const float threshold = sorted[static_cast<size_t>(settings.topK - 1)];
    for (float& v : x) {
      // Ties with the threshold stay: logits 5, 3, 3, 1 with topK 2 keep three entries. NaN
      // compares false here and drops out in weights().
      if (v < threshold) v = kMinusInfinity;
    }
  }

  if (settings.topP < 1.0f) {
    const auto w = weights(x);
    const float z = std::accumulate(w.begin(), w.end(), 0.0f);
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return w[a] > w[b]; });
    float sum = 0.0f;
    for (size_t k = 0; k < n; ++k) {
      sum += w[order[k]] / z;
      // The token that crosses topP is kept: shares 0.5, 0.3, 0.2 with topP 0.7 keep the first
      // two.
      if (sum >= settings.topP) {
        for (size_t j = k + 1; j < n; ++j) x[order[j]] = kMinusInfinity;
        break;
      }
    }
  }

  if (settings.repetitionPenalty != 1.0f) {
    const std::set<int64_t> distinct(history.begin(), history.end());
    for (int64_t t : distinct) {
      if (t < 0 || static_cast<size_t>(t) >= n) continue;
      float& v = x[static_cast<size_t>(t)];
      if (!std::isfinite(v)) continue;  // removed tokens stay removed
      // Both branches lower the logit: with penalty 1.2, 2.4 becomes 2.0 and -1.0 becomes -1.2.
      v = v < 0.0f ? v * settings.repetitionPenalty : v / settings.repetitionPenalty;
    }
  }

  const auto w = weights(x);
  const float total = std::accumulate(w.begin(), w.end(), 0.0f);
  float target = static_cast<float>(uniform) * total;
  int64_t last = -1;
  for (size_t i = 0; i < n; ++i) {
    // Skipping zero weights keeps a draw of 0 from choosing a removed token.
    if (!(w[i] > 0.0f)) continue;
    target -= w[i];
    if (target <= 0.0f) return static_cast<int64_t>(i);
    last = static_cast<int64_t>(i);
  }
  // Rounding can leave target just above zero after the walk; the last candidate then wins.
  return last >= 0 ? last : 0;
}

}  // namespace sonvexa::tts
