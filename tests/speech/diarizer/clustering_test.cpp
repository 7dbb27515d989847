/*
 * Checks the numeric core of offline diarization: centroid linkage and its cut, k-means, speaker
 * count bounds, assignment and VBx. Results are held against stored SciPy and NumPy references,
 * against slow exhaustive searches written out here, and against small cases worked by hand.
 * Random data comes from fixed seeds, so a failure repeats exactly. The linkage tests share one
 * output layout, a row of four values per merge, and the VBx tests follow the path from warm start
 * through refinement to the enforced speaker count.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "speech/asr/log_capture.h"
#include "speech/diarizer/assignment.h"
#include "speech/diarizer/offline/clustering.h"
#include "speech/diarizer/offline/vbx.h"

namespace sonvexa::diarizer {
namespace {

// Parsed on first use and then shared by the tests. The object is const, and nlohmann's const
// operator[] requires the key to exist, so a new test must add its section to the fixture first.
const nlohmann::json& reference() {
  static const nlohmann::json j = [] {
    std::ifstream in(std::string(DIARIZER_FIXTURES) + "/clustering_reference.json");
    return nlohmann::json::parse(in);
  }();
  return j;
}

// Scales each row to length 1, as {3, 4} becomes {0.6, 0.8}. A row of zeros would turn into NaN,
// so callers pass nonzero rows only.
Vectors unitRows(const Vectors& x) {
  Vectors out = x;
  for (auto& v : out) {
    double s = 0;
    for (double d : v) s += d * d;
    for (double& d : v) d /= std::sqrt(s);
  }
  return out;
}

TEST(AgglomerativeClusteringTest, MatchesScipyCentroidLinkageAndDistanceCut) {
  for (const auto& c : reference()["ahc"]) {
    const Vectors x = c["embeddings"].get<Vectors>();
    for (const auto& cut : c["cuts"]) {
      SCOPED_TRACE("n=" + std::to_string(x.size()) + " t=" + std::to_string(cut["threshold"].get<double>()));
      // Labels are compared exactly, so their numbering has to agree as well as the grouping.
      EXPECT_EQ(AHCClustering().cluster(x, cut["threshold"].get<double>()), cut["labels"].get<std::vector<int>>());
    }
    // The merge heights agree with SciPy's (its rows are sorted, ours stand in merge order).
    const Vectors unit = unitRows(x);
    // The linkage takes one row-major block and does not normalise it, so the unit rows are laid
    // end to end here.
    std::vector<double> flat;
    for (const auto& v : unit) flat.insert(flat.end(), v.begin(), v.end());
    const std::size_t n = x.size(), dim = x.front().size();
    // One row per merge: lower node id, higher node id, height, size of the new cluster. Ids 0 to
    // n − 1 are the observations and merge r creates node n + r.
    std::vector<double> z(4 * (n - 1));
    ASSERT_EQ(fastcluster_compute_centroid_linkage(flat.data(), n, dim, z.data(), z.size()), 0u);
    std::vector<double> heights;
    for (std::size_t r = 0; r + 1 < n; ++r) {
      heights.push_back(z[r * 4 + 2]);
      EXPECT_LT(z[r * 4 + 0], z[r * 4 + 1]);
    }
    EXPECT_EQ(z[(n - 2) * 4 + 3], static_cast<double>(n));  // the root holds every observation
    // Sorting is needed even so: with centroid linkage a later merge can be lower than an earlier
    // one.
    std::sort(heights.begin(), heights.end());
    const auto expected = c["heights"].get<std::vector<double>>();
    for (std::size_t i = 0; i < heights.size(); ++i) EXPECT_NEAR(heights[i], expected[i], 1e-9);
  }
}

// Enough vectors that the scans after the first search run in pieces on several threads, of a
// width with a tail past the values kept side by side: the merges are still, one by one, the
// closest pair of clusters at that point (a plain search over a matrix of squared distances).
TEST(AgglomerativeClusteringTest, ManyVectors_MergeTheClosestPairAtEveryStep) {
  const std::size_t n = 700, dim = 44;
  std::vector<double> flat(n * dim);
  uint64_t x = 99;
  // The shift keeps the top 53 bits and the divisor is 2^53, so each value is exact in a double
  // and lies in [0, 1). The unsigned multiplication wraps, which is well defined.
  const auto uniform = [&] {
    return static_cast<double>((x = x * 6364136223846793005ull + 1442695040888963407ull) >> 11) / 9007199254740992.0;
  };
  // Seven groups: every third value is raised by i mod 7. Neighbouring groups are thus shifted by
  // 1 in 15 of the 44 values, about 3.87 apart before the noise.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t d = 0; d < dim; ++d)
      flat[i * dim + d] = static_cast<double>(i % 7) * (d % 3 == 0 ? 1.0 : 0.0) + uniform();
  std::vector<double> z(4 * (n - 1));
  ASSERT_EQ(fastcluster_compute_centroid_linkage(flat.data(), n, dim, z.data(), z.size()), 0u);
  // 700 leaves and 699 merges make 1399 nodes. The vectors below are indexed by node id, so a
  // merged cluster keeps its own slot.
  const std::size_t nodes = 2 * n - 1;
  std::vector<std::vector<double>> centre(nodes);
  std::vector<double> size(nodes, 1.0);
  std::vector<bool> alive(nodes, false);
  for (std::size_t i = 0; i < n; ++i) {
    centre[i].assign(flat.begin() + static_cast<std::ptrdiff_t>(i * dim),
                     flat.begin() + static_cast<std::ptrdiff_t>((i + 1) * dim));
    alive[i] = true;
  }
  // Squared distances order the pairs just as distances do, so the root is taken only for the
  // height compared below.
  const auto d2 = [&](std::size_t a, std::size_t b) {
    double s = 0;
    for (std::size_t d = 0; d < dim; ++d) s += (centre[a][d] - centre[b][d]) * (centre[a][d] - centre[b][d]);
    return s;
  };
  std::vector<std::vector<double>> dist(nodes, std::vector<double>(nodes, 0.0));
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = 0; b < a; ++b) dist[a][b] = dist[b][a] = d2(a, b);
  // k is both the id of the node being made and the limit of the search, as nodes from k on have
  // no centre yet.
  for (std::size_t k = n; k < nodes; ++k) {
    std::size_t bestA = 0, bestB = 0;
    double best = std::numeric_limits<double>::infinity();
    // With b below a, bestB is always the lower id, which is why it is compared with column 0 and
    // bestA with column 1.
    for (std::size_t a = 0; a < k; ++a)
      if (alive[a])
        for (std::size_t b = 0; b < a; ++b)
          if (alive[b] && dist[a][b] < best) best = dist[a][b], bestA = a, bestB = b;
    const std::size_t r = k - n;
    ASSERT_EQ(z[r * 4 + 0], static_cast<double>(bestB)) << "merge " << r;
    ASSERT_EQ(z[r * 4 + 1], static_cast<double>(bestA)) << "merge " << r;
    ASSERT_NEAR(z[r * 4 + 2], std::sqrt(best), 1e-9) << "merge " << r;
    ASSERT_EQ(z[r * 4 + 3], size[bestA] + size[bestB]);
    centre[k].resize(dim);
    // The centre is weighted by size: a single point at 0 joined with three points centred at 4
    // gives 3, not 2. An unweighted mean would drift from the true centroid and change later
    // merges.
    for (std::size_t d = 0; d < dim; ++d)
      centre[k][d] = (centre[bestA][d] * size[bestA] + centre[bestB][d] * size[bestB]) / (size[bestA] + size[bestB]);
    size[k] = size[bestA] + size[bestB];
    alive[bestA] = alive[bestB] = false;
    alive[k] = true;
    // Only live clusters need a distance to the new node. Entries of merged ones go stale but are
    // never read, since the search skips nodes that are not alive.
    for (std::size_t j = 0; j < k; ++j)
      if (alive[j]) dist[k][j] = dist[j][k] = d2(k, j);
  }
}

// Uniform in [0, 1) from a 64-bit linear congruential generator: the same numbers everywhere.
struct Uniform {
  // Starts as the seed and advances with each call, so the order of the draws is part of the test
  // data: an extra draw changes all values after it.
  std::uint64_t x;
  double operator()() {
    return static_cast<double>((x = x * 6364136223846793005ull + 1442695040888963407ull) >> 11) / 9007199254740992.0;
  }
};

// n points round `voices` centres spread over [−1, 1]^dim, each off its centre by up to
// `spread` per value, all times `scale`; row-major.
std::vector<double> aroundCentres(std::size_t n, std::size_t dim, std::size_t voices, double spread, double scale,
                                  std::uint64_t seed) {
  Uniform u{seed};
  std::vector<double> centres(voices * dim);
  for (double& c : centres) c = 2 * u() - 1;
  std::vector<double> x(n * dim);
  // Point i belongs to centre i mod `voices`, so voices alternate along the rows: with 12 voices,
  // points 0, 12 and 24 share a centre.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t d = 0; d < dim; ++d)
      x[i * dim + d] = (centres[(i % voices) * dim + d] + spread * (2 * u() - 1)) * scale;
  return x;
}

// Points on the grid {0, 1, 2}^dim, some of them repeated: many distances are exactly equal.
std::vector<double> gridWithRepeats(std::size_t n, std::size_t dim) {
  Uniform u{17};
  std::vector<double> x(n * dim);
  // Rows 4, 9, 14 and so on copy the row before them. The others draw whole numbers, since
  // floor(3u) with u below 1 gives 0, 1 or 2.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t d = 0; d < dim; ++d) x[i * dim + d] = i % 5 == 4 ? x[(i - 1) * dim + d] : std::floor(3 * u());
  return x;
}

// Triples a, a + r, a + r' with |r'| and |r| a millionth apart (and a's far from each other):
// the nearer of the two candidates differs from the other by far less than half precision.
std::vector<double> nearTies(std::size_t triples, std::size_t dim) {
  Uniform u{23};
  std::vector<double> x;
  for (std::size_t t = 0; t < triples; ++t) {
    std::vector<double> a(dim), r(dim), q(dim);
    for (double& v : a) v = 40 * u();
    double lr = 0, lq = 0;
    for (std::size_t d = 0; d < dim; ++d) {
      r[d] = u() - 0.5;
      q[d] = u() - 0.5;
      lr += r[d] * r[d];
      lq += q[d] * q[d];
    }
    // Brings q to the length of r, then a millionth longer for odd triples and shorter for even
    // ones. The nearer candidate is therefore sometimes the second point and sometimes the third,
    // so neither position wins by default.
    const double k = std::sqrt(lr / lq) * (t % 2 ? 1 + 1e-6 : 1 - 1e-6);
    for (std::size_t d = 0; d < dim; ++d) x.push_back(a[d]);
    for (std::size_t d = 0; d < dim; ++d) x.push_back(a[d] + r[d]);
    for (std::size_t d = 0; d < dim; ++d) x.push_back(a[d] + q[d] * k);
  }
  return x;
}

// The search passes candidates over on bounds (pivot distances, a half-precision copy) only
// where they cannot be strictly nearer: on every kind of data it gives, bit for bit, the
// dendrogram of the search that looks at every candidate.
TEST(AgglomerativeClusteringTest, BoundsChangeNoMerge) {
  struct Case {
    const char* name;
    std::size_t dim;
    std::vector<double> x;
  };
  // Sizes and widths fall on both sides of the search's internal limits. At 1e-200 the squared
  // differences underflow to 0, so all distances tie; at 1e150 the squares reach about 1e300,
  // close to the largest double but still finite.
  std::vector<Case> cases = {
      {"12 voices, 256 values", 256, aroundCentres(1200, 256, 12, 0.3, 1.0, 1)},
      {"more voices than pivots", 40, aroundCentres(800, 40, 40, 0.2, 1.0, 2)},
      {"odd width with a tail", 37, aroundCentres(500, 37, 5, 0.1, 1.0, 3)},
      {"one voice", 64, aroundCentres(400, 64, 1, 1.0, 1.0, 4)},
      {"three values", 3, aroundCentres(300, 3, 6, 0.2, 1.0, 5)},
      {"fewer points than pivots", 5, aroundCentres(9, 5, 3, 0.1, 1.0, 6)},
      {"two points", 7, aroundCentres(2, 7, 2, 0.1, 1.0, 7)},
      {"tiny values", 20, aroundCentres(300, 20, 4, 0.2, 1e-200, 8)},
      {"huge values", 20, aroundCentres(300, 20, 4, 0.2, 1e150, 9)},
      {"grid with repeats", 6, gridWithRepeats(400, 6)},
      {"near ties below half precision", 24, nearTies(150, 24)},
  };
  // One infinite value in row 120. No status is prescribed for it; the two searches only have to
  // agree.
  Case infinity{"an infinity", 16, aroundCentres(300, 16, 3, 0.2, 1.0, 10)};
  infinity.x[120 * 16 + 9] = std::numeric_limits<double>::infinity();
  // The cases are copied in, so `nan` stays usable for the check after the loop.
  cases.push_back(infinity);
  Case nan{"a NaN late in a long row", 64, aroundCentres(300, 64, 3, 0.2, 1.0, 11)};
  nan.x[150 * 64 + 50] = std::numeric_limits<double>::quiet_NaN();
  cases.push_back(nan);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t n = c.x.size() / c.dim;
    // Both buffers start at −1, so a cell that only one search writes shows up as a difference,
    // also when the linkage stops with an error.
    std::vector<double> fast(4 * (n - 1), -1.0), every(4 * (n - 1), -1.0);
    const auto status = fastcluster_compute_centroid_linkage(c.x.data(), n, c.dim, fast.data(), fast.size());
    ASSERT_EQ(status, detail::centroidLinkageScanningAll(c.x.data(), n, c.dim, every.data(), every.size()));
    // The bits are compared because == would call two equal NaNs different and would not tell −0
    // from 0.
    for (std::size_t i = 0; i < fast.size(); ++i)
      ASSERT_EQ(std::bit_cast<std::uint64_t>(fast[i]), std::bit_cast<std::uint64_t>(every[i]))
          << "merge " << i / 4 << " column " << i % 4 << ": " << fast[i] << " against " << every[i];
  }
  // The NaN fails the linkage on both, as a NaN anywhere does.
  std::vector<double> out(4 * 299);
  // 300 rows need 4 × 299 output values, so the buffer is large enough and status 5 is due to the
  // NaN alone.
  EXPECT_EQ(fastcluster_compute_centroid_linkage(nan.x.data(), 300, 64, out.data(), out.size()), 5u);
}

TEST(AgglomerativeClusteringTest, EdgeCases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    Vectors x;
    double threshold;
    std::vector<int> labels;
  };
  // The threshold is a distance between unit vectors, so it lies within 0 to 2, and orthogonal
  // vectors are √2 ≈ 1.414 apart. A distance equal to the threshold still merges, as the identical
  // pair at 0 shows. {0.99, 0.05} lies about 0.05 from {1, 0}, hence labels 0, 1, 0. When the
  // linkage fails, even the two equal vectors stay apart.
  const Case cases[] = {
      {"identical at 0", {{1, 0}, {1, 0}}, 0.0, {0, 0}},
      {"orthogonal below sqrt 2", {{1, 0}, {0, 1}}, 1.0, {0, 1}},
      {"orthogonal above sqrt 2", {{1, 0}, {0, 1}}, 1.5, {0, 0}},
      {"threshold clamped to 2", {{1, 0}, {-1, 0}, {0, 1}}, 2.7, {0, 0, 0}},
      {"negative threshold clamped to 0", {{1, 0}, {0, 1}}, -0.5, {0, 1}},
      {"NaN threshold merges nothing", {{1, 0}, {0, 1}}, nan, {0, 1}},
      {"first appearance order", {{1, 0}, {0, 1}, {0.99, 0.05}}, 0.5, {0, 1, 0}},
      {"empty vectors form one cluster", {{}, {}, {}}, 0.5, {0, 0, 0}},
      {"a NaN fails the linkage: singletons", {{1, 0}, {nan, 1}, {1, 0}}, 0.5, {0, 1, 2}},
      {"zero vector stays zero", {{0, 0}, {1, 0}}, 0.5, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AHCClustering().cluster(c.x, c.threshold), c.labels);
  }
  EXPECT_TRUE(AHCClustering().cluster({}, 0.5).empty());
}

TEST(AgglomerativeClusteringTest, LinkageStatusCodes) {
  std::vector<double> data{0, 1, 1, 0, 2, 2};
  // Three observations need 4 × 2 = 8 values. The fill of −7 makes any write visible.
  std::vector<double> out(8, -7.0);
  EXPECT_EQ(fastcluster_compute_centroid_linkage(nullptr, 3, 2, out.data(), 8), 1u);
  EXPECT_EQ(fastcluster_compute_centroid_linkage(data.data(), 3, 2, nullptr, 8), 1u);
  EXPECT_EQ(fastcluster_compute_centroid_linkage(data.data(), 0, 2, out.data(), 8), 0u);
  EXPECT_EQ(fastcluster_compute_centroid_linkage(data.data(), 3, 0, out.data(), 8), 1u);
  // `data` holds just six values, so the count must be refused before any row is read. Status 2
  // rather than 3 also shows that it is checked before the output size.
  EXPECT_EQ(fastcluster_compute_centroid_linkage(data.data(), std::size_t{1} << 31, 2, out.data(), 8), 2u);
  EXPECT_EQ(fastcluster_compute_centroid_linkage(data.data(), 3, 2, out.data(), 7), 3u);
  // A single observation has no merges, so an output size of 0 is enough.
  EXPECT_EQ(fastcluster_compute_centroid_linkage(data.data(), 1, 2, out.data(), 0), 0u);
  EXPECT_EQ(out[0], -7.0);  // nothing written for one observation
  data[2] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(fastcluster_compute_centroid_linkage(data.data(), 3, 2, out.data(), 8), 5u);
}

TEST(KMeansTest, MatchesNumpyReferenceWithTheSameGenerator) {
  for (const auto& c : reference()["kmeans"]) {
    // The seed comes from the fixture: the labels can match exactly only if the starting centroids
    // are drawn in the same sequence as in the reference.
    const auto r = KMeansClustering::cluster(c["embeddings"].get<Vectors>(), c["k"].get<int>(), 100,
                                             c["seed"].get<std::uint64_t>());
    EXPECT_EQ(r.assignments, c["labels"].get<std::vector<int>>());
    const Vectors expected = c["centroids"].get<Vectors>();
    ASSERT_EQ(r.centroids.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k)
      for (std::size_t d = 0; d < expected[k].size(); ++d) EXPECT_NEAR(r.centroids[k][d], expected[k][d], 1e-12);
  }
}

TEST(KMeansTest, EdgeCases) {
  const Vectors three{{1, 0}, {0, 2}, {3, 3}};
  auto many = KMeansClustering::cluster(three, 4, 100);
  // With more clusters than vectors, each vector becomes its own cluster.
  EXPECT_EQ(many.assignments, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(many.centroids, three);  // unchanged, not normalised
  auto none = KMeansClustering::cluster(three, 0, 100);
  EXPECT_EQ(none.assignments, (std::vector<int>{0, 0, 0}));
  // For k = 0 the labels are 0 but there are no centroids, so a label must not be used as an index
  // without checking.
  EXPECT_TRUE(none.centroids.empty());
  const Vectors four{{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  auto still = KMeansClustering::cluster(four, 2, 0, 5);
  // With no iterations allowed, the labels keep their initial 0 while the seeds are already drawn.
  EXPECT_EQ(still.assignments, (std::vector<int>(4, 0)));
  ASSERT_EQ(still.centroids.size(), 2u);
  EXPECT_NE(still.centroids[0], still.centroids[1]);  // two distinct embeddings drawn as seeds
  EXPECT_TRUE(KMeansClustering::cluster({}, 2, 10).assignments.empty());
}

TEST(KMeansTest, GeneratorBelowIsUniformInRange) {
  SeededGenerator g(0);
  // From state 0 the product vanishes and only the increment is left, which shows that the state
  // advances before it is returned.
  EXPECT_EQ(g.next(), 1442695040888963407ULL);
  std::vector<int> counts(3, 0);
  for (int i = 0; i < 3000; ++i) {
    const auto v = g.below(3);
    ASSERT_LT(v, 3u);
    ++counts[v];
  }
  // About 1000 of the 3000 draws fall on each value. The seed is fixed, so the margin of 100
  // cannot fail by chance.
  for (int c : counts) EXPECT_GT(c, 900);
}

TEST(SpeakerCountConstraintsTest, ResolvesAgainstEmbeddingCount) {
  struct Case {
    int count;
    std::optional<int> num, min, max;
    int expMin, expMax;
    std::optional<int> expNum;
  };
  // An exact count wins over both bounds: 4 stays 4 despite 1 and 9. Otherwise the maximum
  // defaults to the number of embeddings, and a minimum above the maximum comes down to it: 4 with
  // 2 gives 2. Everything stays between 1 and the embedding count, with 1 even for no embeddings.
  // Once both bounds are equal, the exact count is set too.
  const Case cases[] = {
      {3, std::nullopt, 5, std::nullopt, 3, 3, 3},
      {10, std::nullopt, 4, 2, 2, 2, 2},
      {10, 0, std::nullopt, std::nullopt, 1, 1, 1},
      {10, std::nullopt, 2, std::nullopt, 2, 10, std::nullopt},
      {10, 4, 1, 9, 4, 4, 4},
      {0, std::nullopt, std::nullopt, std::nullopt, 1, 1, 1},
  };
  for (const Case& c : cases) {
    const auto r = SpeakerCountConstraints::resolve(c.count, c.num, c.min, c.max);
    EXPECT_EQ(r.minSpeakers, c.expMin);
    EXPECT_EQ(r.maxSpeakers, c.expMax);
    EXPECT_EQ(r.numSpeakers, c.expNum);
  }
}

TEST(SpeakerCountConstraintsTest, LogsTheResolvedCounts) {
  // The level is global to the process, so it is saved here and put back at the end for the other
  // tests.
  const AppLogger::Level level = AppLogger::minimumLevel();
  AppLogger::setMinimumLevel(AppLogger::Level::Debug);
  {
    asr::testing::LogCapture log;
    SpeakerCountConstraints::resolve(10, std::nullopt, 2, 4);
    SpeakerCountConstraints::resolve(10, 3, std::nullopt, std::nullopt);
    EXPECT_TRUE(log.contains("SpeakerCountConstraints: Resolved constraints: numSpeakers=nil, min=2, max=4"));
    EXPECT_TRUE(log.contains("SpeakerCountConstraints: Resolved constraints: numSpeakers=3, min=3, max=3"));
  }
  AppLogger::setMinimumLevel(level);
}

TEST(AssignmentTest, HungarianAndMaximumScore) {
  // The costs are row-major and the result gives a column for each row. Row 0 to column 1 and row
  // 1 to column 0 cost 1 + 2 = 3, against 4 + 3 = 7 the other way.
  EXPECT_EQ(hungarianAssignment({4, 1, 2, 3}, 2), (std::vector<std::int64_t>{1, 0}));
  EXPECT_EQ(hungarianAssignment(std::vector<std::int64_t>(9, 0), 3), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_TRUE(hungarianAssignment({}, 0).empty());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<std::vector<double>> scores;
    std::vector<std::int64_t> expected;
  };
  // The total decides, not each row's best: 0.9 + 0.7 = 1.6 beats 0.1 + 0.8 = 0.9. Surplus rows
  // get −1, a NaN pair is avoided when another choice exists, and ties keep the order of the rows.
  const Case cases[] = {
      {{{0.9, 0.1}, {0.8, 0.7}}, {0, 1}},
      {{{0.9, 0.1, 0.5}}, {0}},
      {{{0.9}, {0.5}, {0.7}}, {0, -1, -1}},
      {{{nan, 0.2}, {0.3, nan}}, {1, 0}},
      {{{0.5, 0.5}, {0.5, 0.5}}, {0, 1}},
      {{{}, {}}, {-1, -1}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(maximumScoreAssignment(c.scores), c.expected);
  // A 5 × 5 case checked against every permutation.
  const std::vector<std::vector<double>> s{{0.3, 0.9, 0.2, 0.4, 0.1},
                                           {0.8, 0.7, 0.1, 0.2, 0.6},
                                           {0.2, 0.8, 0.9, 0.1, 0.3},
                                           {0.5, 0.4, 0.3, 0.2, 0.9},
                                           {0.1, 0.2, 0.7, 0.8, 0.4}};
  // next_permutation visits all 120 orders only when it starts from the sorted one. Totals are
  // compared rather than columns, so another equally good assignment would pass.
  std::vector<int> perm{0, 1, 2, 3, 4};
  double best = -1;
  do {
    double t = 0;
    for (int r = 0; r < 5; ++r) t += s[r][perm[r]];
    best = std::max(best, t);
  } while (std::next_permutation(perm.begin(), perm.end()));
  const auto got = maximumScoreAssignment(s);
  double total = 0;
  for (int r = 0; r < 5; ++r) total += s[r][got[r]];
  EXPECT_NEAR(total, best, 1e-12);
}

TEST(AssignmentTest, ConstrainedAssignmentGivesEachChunkDistinctClusters) {
  // Chunk 7 has three local speakers but only two clusters exist: the weakest gets none.
  const std::vector<std::vector<double>> scores{{0.9, 0.2}, {0.8, 0.1}, {0.3, 0.7}, {0.95, 0.1}};
  // In chunk 7, rows 0 and 2 give 0.9 + 0.7 = 1.6, more than 0.8 + 0.7 = 1.5 with row 1, so row 1
  // gets −2. Chunk 8 is solved on its own and may use cluster 0 again.
  EXPECT_EQ(assignConstrained(scores, {7, 7, 7, 8}), (std::vector<int>{0, -2, 1, 0}));
}

TEST(VBxTest, MatchesNumpyReference) {
  OfflineDiarizerConfig config;
  for (const auto& c : reference()["vbx"]) {
    VBxClustering vbx(config, c["psi"].get<std::vector<double>>());
    const VBxOutput out = vbx.refine(c["features"].get<Vectors>(), c["labels"].get<std::vector<int>>());
    const auto elbos = c["elbos"].get<std::vector<double>>();
    // Equal lengths mean that the run stopped after the same number of iterations as the
    // reference.
    ASSERT_EQ(out.elbos.size(), elbos.size());
    // The tolerance is relative, as the bounds vary in size from case to case; the probabilities
    // below use an absolute one.
    for (std::size_t i = 0; i < elbos.size(); ++i) EXPECT_NEAR(out.elbos[i], elbos[i], 1e-8 * std::fabs(elbos[i]));
    const auto pi = c["pi"].get<std::vector<double>>();
    for (std::size_t k = 0; k < pi.size(); ++k) EXPECT_NEAR(out.pi[k], pi[k], 1e-9);
    const Vectors gamma = c["gamma"].get<Vectors>();
    for (std::size_t n = 0; n < gamma.size(); ++n)
      for (std::size_t k = 0; k < gamma[n].size(); ++k) EXPECT_NEAR(out.gamma[n][k], gamma[n][k], 1e-9);
    EXPECT_FALSE(out.wasAdjusted);
    EXPECT_EQ(out.numClusters, static_cast<int>(pi.size()));
  }
}

TEST(VBxTest, WarmStartEdgeCases) {
  OfflineDiarizerConfig config;
  VBxClustering vbx(config, {1.0, 1.0});
  // One row: the second iteration repeats the first, so the run stops with two bounds.
  const VBxOutput one = vbx.refine({{0.5, -0.5}}, {0});
  EXPECT_EQ(one.numClusters, 1);
  EXPECT_NEAR(one.gamma[0][0], 1.0, 1e-12);
  EXPECT_EQ(one.elbos.size(), 2u);
  EXPECT_EQ(one.hardClusters, (std::vector<std::vector<int>>{{0}}));
  // Two distinct label values make two clusters even when numbered 0 and 2 or −1 and 0.
  EXPECT_EQ(vbx.refine({{1, 0}, {1, 0}, {0, 1}}, {0, 0, 2}).numClusters, 2);
  EXPECT_EQ(vbx.refine({{1, 0}, {0, 1}}, {-1, 0}).numClusters, 2);
  // The warm-start softmax with factor 7 and K = 3, seen through a run with no iteration.
  auto core = VBxClustering::runVariationalBayes({0, 0}, 1, 2, {1, 1}, {1, 0, 0}, 3, 0, 1e-4, 0.07, 0.8, 7.0);
  ASSERT_TRUE(core);
  // The assigned cluster gets weight 7 and the other two get 0, so the first row is e^7 / (e^7 +
  // 2) ≈ 0.998 and about 0.0009 for each of the others.
  const double e7 = std::exp(7.0);
  EXPECT_NEAR(core->gamma[0], e7 / (e7 + 2), 1e-12);
  EXPECT_NEAR(core->gamma[1], 1 / (e7 + 2), 1e-12);
  EXPECT_TRUE(core->elbos.empty());
  // A psi of the wrong length falls back to unit variances.
  VBxClustering wrongPsi(config, {4.0});
  const VBxOutput a = wrongPsi.refine({{1, 0}, {0.9, 0.1}, {0, 1}}, {0, 0, 1});
  const VBxOutput b = vbx.refine({{1, 0}, {0.9, 0.1}, {0, 1}}, {0, 0, 1});
  // `vbx` was built with unit variances, so exactly equal bounds show that both runs did the same
  // arithmetic.
  EXPECT_EQ(a.elbos, b.elbos);
  EXPECT_TRUE(vbx.refine({}, {}).gamma.empty());
}

TEST(VBxTest, EnforceSpeakerCountReclustersToTheNearestBound) {
  VBxOutput tooMany;
  tooMany.gamma = {{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0},
                   {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1}, {1, 0, 0, 0, 0}};
  tooMany.pi = {0.3, 0.2, 0.2, 0.2, 0.1};
  tooMany.numClusters = 5;
  // One embedding per row of gamma. The adjustment clusters these vectors anew, so they have to
  // match the rows in number and order.
  const Vectors e{{1, 0}, {0.9, 0.1}, {0, 1}, {0.1, 0.9}, {-1, 0}, {1, 0.05}};
  SpeakerCountConstraints c{std::nullopt, 2, 4};
  const VBxOutput out = VBxClustering::enforceSpeakerCount(tooMany, e, c);
  EXPECT_TRUE(out.wasAdjusted);
  EXPECT_EQ(out.originalClusterCount, 5);
  EXPECT_EQ(out.numClusters, 4);
  EXPECT_EQ(out.centroids.size(), 4u);
  // The responsibilities keep their five columns although numClusters is now 4. After an
  // adjustment, the centroids are what matches the new count.
  EXPECT_EQ(out.gamma, tooMany.gamma);
  // Found count within bounds, or no constraints: unchanged.
  VBxOutput three = tooMany;
  three.gamma = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  three.pi = {0.4, 0.3, 0.3};
  // `three` still carries numClusters = 5 from its copy. It passes unchanged, so the count comes
  // from gamma and pi, not from that field.
  EXPECT_FALSE(VBxClustering::enforceSpeakerCount(three, e, c).wasAdjusted);
  EXPECT_FALSE(VBxClustering::enforceSpeakerCount(tooMany, e, std::nullopt).wasAdjusted);
  // Three assigned but only one active prior: the found count is 1, raised to 2.
  VBxOutput oneActive = three;
  oneActive.pi = {1.0, 1e-9, 1e-9};
  const VBxOutput raised = VBxClustering::enforceSpeakerCount(oneActive, {{1, 0}, {0, 1}, {1, 1}}, c);
  EXPECT_EQ(raised.originalClusterCount, 1);
  EXPECT_EQ(raised.numClusters, 2);
}

TEST(VBxOutputTest, ActiveAndAssignedCounts) {
  VBxOutput o;
  o.pi = {0.6, 0.4, 1e-8};
  // A prior of 1e-8 counts as inactive. Without any priors the count falls back to numClusters, as
  // checked next.
  EXPECT_EQ(o.activeClusterCount(), 2);
  o.pi.clear();
  o.numClusters = 4;
  EXPECT_EQ(o.activeClusterCount(), 4);
  o.gamma = {{0.2, 0.8}, {0.9, 0.1}, {0.3, 0.7}};
  // Each row votes for its largest value: columns 1, 0 and 1, so two distinct clusters. The tied
  // row below still counts as one.
  EXPECT_EQ(o.assignedClusterCount(), 2);
  o.gamma = {{0.5, 0.5}};
  EXPECT_EQ(o.assignedClusterCount(), 1);
}

}  // namespace
}  // namespace sonvexa::diarizer
