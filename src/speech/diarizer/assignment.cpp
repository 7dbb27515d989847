/*
 * Solves one-to-one matching: a minimum-cost solver for square integer matrices, and a wrapper
 * that turns rectangular floating-point scores into such a matrix. The wrapper flips scores into
 * costs, pads the short side, and maps padding columns back to -1.
 */
#include "speech/diarizer/assignment.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sonvexa::diarizer {

std::vector<std::int64_t> hungarianAssignment(const std::vector<std::int64_t>& costs, std::int64_t n) {
  if (n <= 0) return {};
  constexpr std::int64_t inf = (std::int64_t{1} << 61) - 1;
  const auto N = static_cast<std::size_t>(n);
  std::vector<std::int64_t> u(N + 1, 0), v(N + 1, 0), minv(N + 1);
  std::vector<std::size_t> p(N + 1, 0), way(N + 1, 0);
  std::vector<char> used(N + 1);
  auto cost = [&](std::size_t i, std::size_t j) { return costs[(i - 1) * N + (j - 1)]; };
  for (std::size_t i = 1; i <= N; ++i) {
    p[0] = i;
    std::size_t j0 = 0;
    std::fill(minv.begin(), minv.end(), inf);
    std::fill(used.begin(), used.end(), 0);
    do {
      used[j0] = 1;
      const std::size_t i0 = p[j0];
      std::int64_t delta = inf;
      std::size_t j1 = 0;
      for (std::size_t j = 1; j <= N; ++j) {
        if (used[j]) continue;
        const std::int64_t cur = cost(i0, j) - u[i0] - v[j];
        // Strict comparisons here and below keep the lowest column on ties.
        if (cur < minv[j]) {
          minv[j] = cur;
          way[j] = j0;
        }
        if (minv[j] < delta) {
          delta = minv[j];
          j1 = j;
        }
      }
      for (std::size_t j = 0; j <= N; ++j) {
        if (used[j]) {
          // Shifting both potentials keeps matched pairs at reduced cost zero while opening a new
          // zero-cost edge.
          u[p[j]] += delta;
          v[j] -= delta;
        } else {
          minv[j] -= delta;
        }
      }
      j0 = j1;
    } while (p[j0] != 0);
    // Walks back along way, moving each row one step over, until column 0 is reached.
    do {
      const std::size_t j1 = way[j0];
      p[j0] = p[j1];
      j0 = j1;
    } while (j0 != 0);
  }
  std::vector<std::int64_t> result(N, -1);
  for (std::size_t j = 1; j <= N; ++j)
    if (p[j] != 0) result[p[j] - 1] = static_cast<std::int64_t>(j) - 1;
  return result;
}

std::vector<std::int64_t> maximumScoreAssignment(const std::vector<std::vector<double>>& scores) {
  const std::size_t R = scores.size();
  if (R == 0) return {};
  const std::size_t C = scores.front().size();
  if (C == 0) return std::vector<std::int64_t>(R, -1);
  double hi = -std::numeric_limits<double>::infinity(), lo = std::numeric_limits<double>::infinity();
  bool any = false;
  for (const auto& row : scores)
    for (double s : row)
      if (std::isfinite(s)) {
        hi = std::max(hi, s);
        lo = std::min(lo, s);
        any = true;
      }
  if (!any) {
    hi = 0;
    lo = -1;
  } else {
    // Puts non-finite scores one below the worst finite one.
    lo -= 1;
  }
  const std::size_t n = std::max(R, C);
  // Padding cells cost 0 throughout, so they add the same amount to every complete assignment.
  std::vector<std::int64_t> costs(n * n, 0);
  for (std::size_t r = 0; r < R; ++r)
    for (std::size_t c = 0; c < C; ++c) {
      const double s = std::isfinite(scores[r][c]) ? scores[r][c] : lo;
      // With hi 0.9, a score of 0.4 costs 500000.
      costs[r * n + c] = static_cast<std::int64_t>(std::llround((hi - s) * 1'000'000.0));
    }
  const auto assigned = hungarianAssignment(costs, static_cast<std::int64_t>(n));
  std::vector<std::int64_t> out(R);
  for (std::size_t r = 0; r < R; ++r) out[r] = assigned[r] < static_cast<std::int64_t>(C) ? assigned[r] : -1;
  return out;
}

}  // namespace sonvexa::diarizer
