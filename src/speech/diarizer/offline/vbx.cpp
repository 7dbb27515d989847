/*
 * Refines a first speaker clustering with variational Bayes and, when asked, forces the speaker
 * count into bounds. refine packs rows and labels into flat arrays, runs runVariationalBayes on
 * them and picks the strongest cluster for each row. The core alternates between estimating
 * clusters from the soft assignments and new assignments from those estimates, until its score
 * settles or the rounds run out. enforceSpeakerCount takes a finished output and replaces its
 * labels by k-means when the count is out of range.
 */
#include "speech/diarizer/offline/vbx.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include <cblas.h>

namespace sonvexa::diarizer {

namespace {

constexpr double kLog2Pi = 1.8378770664093453;

// The products here are small (K is the speaker count); OpenBLAS's own threads cost more than
// they give, and on a busy machine they stall. Its OpenMP build reads the count per calling
// thread; the setter resizes shared tables, so one thread at a time.
void singleThreadedBlas() {
  static thread_local const bool once = [] {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    openblas_set_num_threads(1);
    return true;
  }();
  (void)once;
}

void uniformRow(double* row, long long k) {
  for (long long j = 0; j < k; ++j) row[j] = 1.0 / static_cast<double>(k);
}

std::string histogramText(const std::vector<int>& labels) {
  std::map<int, int> counts;
  for (int l : labels) ++counts[l];
  std::string s = "[";
  bool first = true;
  for (auto [label, count] : counts) {
    if (!first) s += ", ";
    first = false;
    s += std::to_string(label) + ": " + std::to_string(count);
  }
  return s + "]";
}

std::string shortDouble(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

// X is N by D and gamma N by K, both row after row; psi needs at least D entries and fb must not
// be 0. With maxIterations 0 the result is the softened gamma, equal pi and no elbos.
Result<VBxClustering::CoreResult> VBxClustering::runVariationalBayes(const std::vector<double>& X, long long N,
                                                                     long long D, const std::vector<double>& psi,
                                                                     std::vector<double> gamma, long long K,
                                                                     int maxIterations, double tolerance, double fa,
                                                                     double fb, double s) {
  // The sizes are cast to int for the BLAS calls, so larger ones are refused before any work is
  // done.
  auto tooLarge = [](long long v) { return v < 0 || v > INT_MAX; };
  if (tooLarge(N))
    return fail(ASRError::ProcessingFailed, "ASR processing failed: VBx frame count exceeds supported range");
  if (tooLarge(K))
    return fail(ASRError::ProcessingFailed, "ASR processing failed: VBx speaker count exceeds supported range");
  if (tooLarge(D))
    return fail(ASRError::ProcessingFailed, "ASR processing failed: VBx feature dimension exceeds supported range");
  singleThreadedBlas();
  const auto n = static_cast<std::size_t>(N), k = static_cast<std::size_t>(K), d = static_cast<std::size_t>(D);
  gamma.resize(n * k, 0.0);
  // Softens the starting assignments with a softmax of strength s. A row {1, 0} with s 7 becomes
  // about {0.9991, 0.0009}, and a row of zeros becomes uniform. Taking m out first keeps the
  // exponents at 0 or below.
  for (std::size_t r = 0; r < n; ++r) {
    double* row = gamma.data() + r * k;
    double m = -std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < k; ++j) m = std::max(m, s * row[j]);
    double S = 0;
    for (std::size_t j = 0; j < k; ++j) S += (row[j] = std::exp(s * row[j] - m));
    if (S > 0 && std::isfinite(S)) {
      for (std::size_t j = 0; j < k; ++j) row[j] /= S;
    } else {
      uniformRow(row, K);
    }
    S = 0;
    for (std::size_t j = 0; j < k; ++j) S += row[j];
    if (S > 0 && std::isfinite(S)) {
      for (std::size_t j = 0; j < k; ++j) row[j] /= S;
    } else {
      uniformRow(row, K);
    }
  }
  CoreResult result;
  result.pi.assign(k, 1.0 / static_cast<double>(k));
  std::vector<double> phi(d), sq(d);
  for (std::size_t j = 0; j < d; ++j) {
    phi[j] = std::max(psi[j], 1e-12);
    sq[j] = std::sqrt(phi[j]);
  }
  std::vector<double> rho(n * d), G(n);
  for (std::size_t r = 0; r < n; ++r) {
    double sum = 0;
    for (std::size_t j = 0; j < d; ++j) {
      const double x = X[r * d + j];
      rho[r * d + j] = x * sq[j];
      sum += x * x;
    }
    // Log density of the row under a standard normal. It is the same for each cluster, so it
    // cancels out of gamma and counts only in lx and the elbo.
    G[r] = -0.5 * (sum + static_cast<double>(D) * kLog2Pi);
  }
  std::vector<double> ones(n, 1.0), Nk(k), invL(k * d), alpha(k * d), q(k), logp(n * k), lx(n), lpi(k);
  result.elbos.reserve(static_cast<std::size_t>(std::max(1, maxIterations)));
  const double ratio = fa / fb;
  const int Ni = static_cast<int>(N), Ki = static_cast<int>(K), Di = static_cast<int>(D);
  for (int it = 0; it < maxIterations; ++it) {
    // Column sums of gamma, the soft row count of each cluster: rows {1, 0} and {0.5, 0.5} give
    // {1.5, 0.5}.
    if (n > 0 && k > 0)
      cblas_dgemv(CblasRowMajor, CblasTrans, Ni, Ki, 1.0, gamma.data(), Ki, ones.data(), 1, 0.0, Nk.data(), 1);
    else std::fill(Nk.begin(), Nk.end(), 0.0);
    for (std::size_t c = 0; c < k; ++c)
      for (std::size_t j = 0; j < d; ++j) {
        // The posterior variance shrinks as a cluster gains rows: ratio 0.5, Nk 10 and phi 2 give
        // 1 / 11. A cluster without rows keeps the prior variance of 1.
        const double den = 1.0 + ratio * Nk[c] * phi[j];
        invL[c * d + j] = den <= 1e-12 ? 1e12 : 1.0 / den;
      }
    if (n > 0 && k > 0 && d > 0)
      cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, Ki, Di, Ni, 1.0, gamma.data(), Ki, rho.data(), Di, 0.0,
                  alpha.data(), Di);
    else std::fill(alpha.begin(), alpha.end(), 0.0);
    // Until here alpha holds the gamma-weighted sums of rho. Scaled by ratio and variance they
    // become the posterior means, which the steps below rely on.
    for (std::size_t i = 0; i < k * d; ++i) alpha[i] = ratio * invL[i] * alpha[i];
    for (std::size_t c = 0; c < k; ++c) {
      double sum = 0;
      for (std::size_t j = 0; j < d; ++j) {
        const double a = alpha[c * d + j];
        // The variance plus the squared mean is the expected square of the cluster's coordinate,
        // so an uncertain cluster pays a larger penalty in logp.
        sum += (invL[c * d + j] + a * a) * phi[j];
      }
      q[c] = sum;
    }
    if (n > 0 && k > 0 && d > 0)
      cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, Ni, Ki, Di, 1.0, rho.data(), Di, alpha.data(), Di, 0.0,
                  logp.data(), Ki);
    else std::fill(logp.begin(), logp.end(), 0.0);
    for (std::size_t r = 0; r < n; ++r)
      for (std::size_t c = 0; c < k; ++c) logp[r * k + c] = fa * (logp[r * k + c] - 0.5 * q[c] + G[r]);
    // The floor gives a cluster whose weight fell to 0 a log of about −18.4 instead of minus
    // infinity.
    for (std::size_t c = 0; c < k; ++c) lpi[c] = std::log(std::max(result.pi[c], 1e-8));
    for (std::size_t r = 0; r < n; ++r) {
      double* g = gamma.data() + r * k;
      double m = -std::numeric_limits<double>::infinity();
      for (std::size_t c = 0; c < k; ++c) {
        g[c] = logp[r * k + c] + lpi[c];
        m = std::max(m, g[c]);
      }
      double S = 0;
      for (std::size_t c = 0; c < k; ++c) S += (g[c] = std::exp(g[c] - m));
      if (S > 0 && std::isfinite(S)) {
        for (std::size_t c = 0; c < k; ++c) g[c] /= S;
        lx[r] = m + std::log(S);
      } else {
        uniformRow(g, K);
        lx[r] = m;
      }
    }
    // The weights follow the new gamma, so a cluster that loses its rows also starts the next
    // round with a smaller prior.
    if (n > 0 && k > 0)
      cblas_dgemv(CblasRowMajor, CblasTrans, Ni, Ki, 1.0, gamma.data(), Ki, ones.data(), 1, 0.0, result.pi.data(), 1);
    double S = 0;
    for (double p : result.pi) S += p;
    if (S > 0 && std::isfinite(S)) {
      for (double& p : result.pi) p /= S;
    } else {
      std::fill(result.pi.begin(), result.pi.end(), 1.0 / static_cast<double>(k));
    }
    double sumLx = 0, sumLogInvL = 0, sumInvL = 0, sumAlpha2 = 0;
    for (double v : lx) sumLx += v;
    for (std::size_t i = 0; i < k * d; ++i) {
      sumLogInvL += std::log(invL[i]);
      sumInvL += invL[i];
      sumAlpha2 += alpha[i] * alpha[i];
    }
    // For a cluster without rows, invL is 1 and alpha 0 in each dimension, so 0 − 1 − 0 + 1 adds
    // nothing to the bound.
    const double elbo = sumLx + fb * 0.5 * (sumLogInvL - sumInvL - sumAlpha2 + static_cast<double>(K * D));
    result.elbos.push_back(elbo);
    // The current elbo is already stored, so the one before it is at size − 2; the first round has
    // none to compare with.
    if (it > 0 && std::fabs(elbo - result.elbos[result.elbos.size() - 2]) < tolerance) break;
  }
  result.gamma = std::move(gamma);
  return result;
}

VBxOutput VBxClustering::refine(const Vectors& rows, const std::vector<int>& labels) const {
  VBxOutput out;
  const std::size_t N = rows.size();
  if (N == 0) return out;
  // The first row sets the dimension; below, shorter rows are filled up with zeros and longer ones
  // cut.
  const std::size_t D = rows.front().size();
  if (D == 0) {
    m_logger.error("VBx received empty feature vectors");
    return out;
  }
  std::vector<double> psi = m_psi;
  if (psi.size() != D) {
    m_logger.warning("PLDA psi dimension (" + std::to_string(psi.size()) + ") mismatches rho dimension (" +
                     std::to_string(D) + "); falling back to identity");
    psi.assign(D, 1.0);
  }
  std::vector<int> distinct(labels);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  const std::size_t K = std::max<std::size_t>(1, distinct.size());
  m_logger.debug("VBx warm start clusters: " + std::to_string(K) + " histogram: " + histogramText(labels));
  std::vector<double> X(N * D, 0.0);
  for (std::size_t r = 0; r < N; ++r)
    std::copy_n(rows[r].begin(), std::min(D, rows[r].size()), X.begin() + static_cast<std::ptrdiff_t>(r * D));
  std::vector<double> gamma0(N * K, 0.0);
  if (!labels.empty()) {
    for (std::size_t j = 0; j < labels.size() && j < N; ++j) {
      // The columns run from 0 to K − 1, where K counts distinct labels, and labels outside are
      // clamped: {0, 2, 2} gives K 2, and label 2 lands in column 1. Rows beyond the end of labels
      // stay zero and turn uniform in the softmax.
      const int c = std::clamp(labels[j], 0, static_cast<int>(K) - 1);
      gamma0[j * K + static_cast<std::size_t>(c)] = 1.0;
    }
  } else {
    std::fill(gamma0.begin(), gamma0.end(), 1.0 / static_cast<double>(K));
  }
  const auto& cl = m_config.clustering;
  auto core = runVariationalBayes(X, static_cast<long long>(N), static_cast<long long>(D), psi, gamma0,
                                  static_cast<long long>(K), m_config.vbx.maxIterations,
                                  m_config.vbx.convergenceTolerance, cl.warmStartFa, cl.warmStartFb, 7.0);
  CoreResult r;
  if (!core) {
    m_logger.error("VBx failed to prepare BLAS arguments: " + core.error().message);
    // On failure the starting assignment is used as it is, so the caller still gets labels; elbos
    // stay empty.
    r.gamma = gamma0;
    r.pi.assign(K, 1.0 / static_cast<double>(K));
  } else {
    r = std::move(*core);
  }
  std::vector<int> hard(N, 0);
  out.gamma.resize(N);
  for (std::size_t i = 0; i < N; ++i) {
    out.gamma[i].assign(r.gamma.begin() + static_cast<std::ptrdiff_t>(i * K),
                        r.gamma.begin() + static_cast<std::ptrdiff_t>((i + 1) * K));
    if (K >= 2) {
      int best = 0;
      for (std::size_t c = 1; c < K; ++c)
        if (out.gamma[i][c] > out.gamma[i][static_cast<std::size_t>(best)]) best = static_cast<int>(c);
      hard[i] = best;
    }
  }
  if (r.pi.empty()) {
    m_logger.debug("VBx mixture weights unavailable");
  } else {
    const auto [mn, mx] = std::minmax_element(r.pi.begin(), r.pi.end());
    m_logger.debug("VBx mixture weights \u2013 min: " + shortDouble(*mn) + ", max: " + shortDouble(*mx) +
                   ", count: " + std::to_string(r.pi.size()));
  }
  out.pi = std::move(r.pi);
  out.hardClusters = {hard};
  out.numClusters = static_cast<int>(K);
  out.elbos = std::move(r.elbos);
  return out;
}

VBxOutput VBxClustering::enforceSpeakerCount(const VBxOutput& output, const Vectors& embeddings,
                                             const std::optional<SpeakerCountConstraints>& constraints) {
  if (!constraints) return output;
  static const AppLogger logger("OfflineVBx");
  const int assigned = output.assignedClusterCount();
  const int active = output.activeClusterCount();
  // Either count can trigger the correction. With bounds 2 to 4, 6 assigned clusters give target
  // 4, while 3 assigned but 1 active give found 1 and target 2.
  const int found = (assigned > constraints->maxSpeakers || assigned < constraints->minSpeakers) ? assigned : active;
  if (found >= constraints->minSpeakers && found <= constraints->maxSpeakers) return output;
  const int target = found < constraints->minSpeakers ? constraints->minSpeakers : constraints->maxSpeakers;
  logger.info("Speaker count " + std::to_string(found) + " outside bounds [" +
              std::to_string(constraints->minSpeakers) + ", " + std::to_string(constraints->maxSpeakers) +
              "]; re-clustering to " + std::to_string(target));
  std::optional<KMeansResult> kept;
  if (static_cast<std::size_t>(target) < embeddings.size()) {
    const Vectors unit = KMeansClustering::normalize(embeddings);
    double bestInertia = 0;
    // Ten fixed seeds are tried, and the run with the smallest summed squared distance to its
    // centroids is kept.
    for (std::uint64_t seed = 0; seed < 10; ++seed) {
      KMeansResult run = KMeansClustering::cluster(embeddings, target, 100, seed);
      double inertia = 0;
      for (std::size_t i = 0; i < unit.size() && i < run.assignments.size(); ++i) {
        const int l = run.assignments[i];
        if (l < 0 || static_cast<std::size_t>(l) >= run.centroids.size()) continue;
        const auto& c = run.centroids[static_cast<std::size_t>(l)];
        if (c.size() != unit[i].size()) {
          // A centroid of another size cannot be compared, and the huge penalty makes such a run
          // lose to one that fits.
          inertia += std::numeric_limits<double>::max();
          continue;
        }
        for (std::size_t d = 0; d < c.size(); ++d) inertia += (unit[i][d] - c[d]) * (unit[i][d] - c[d]);
      }
      // A NaN kept as the best would stay there, since no later comparison with it is true.
      if (std::isnan(inertia)) continue;
      if (!kept || inertia < bestInertia) {
        kept = std::move(run);
        bestInertia = inertia;
      }
    }
    if (!kept) kept = KMeansClustering::cluster(embeddings, target, 100, 0);
  } else {
    kept = KMeansClustering::cluster(embeddings, target, 100, 0);
  }
  // gamma, pi and elbos are carried over from the given output, so the columns of gamma need not
  // match the new numClusters.
  VBxOutput out = output;
  out.hardClusters = {kept->assignments};
  out.centroids = kept->centroids;
  out.numClusters = target;
  out.wasAdjusted = true;
  out.originalClusterCount = found;
  return out;
}

}  // namespace sonvexa::diarizer
