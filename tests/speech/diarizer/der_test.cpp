/*
 * Checks the diarization error rate in two ways: small cases whose miss, false alarm and confusion
 * can be worked out by hand, and longer timelines whose rate is compared with the md-eval scorer.
 * Valid inputs go through der(), while rejected arguments are passed to compute directly. Times
 * are in seconds.
 */
#include <gtest/gtest.h>

#include "meeting_fixture.h"
#include "speech/diarizer/diarization_der.h"

namespace sonvexa::diarizer {
namespace {

using Segs = std::vector<DERSpeakerSegment>;

// Records a failure when compute gives no result, then hands back a default DERResult, so the
// caller's checks still run instead of dereferencing an empty value.
DERResult der(const Segs& ref, const Segs& hyp, double step = 0.01, double collar = 0) {
  auto r = DiarizationDER::compute(ref, hyp, step, collar);
  EXPECT_TRUE(r);
  return r ? *r : DERResult{};
}

TEST(DiarizationDERTest, HandMadeCases) {
  const Segs ref{{"a", 0, 2}, {"b", 2, 4}};
  {
    const DERResult r = der(ref, {{"x", 0, 2}, {"y", 2, 4}});
    EXPECT_DOUBLE_EQ(r.der, 0);
    EXPECT_EQ(r.mapping, (std::map<std::string, std::string>{{"x", "a"}, {"y", "b"}}));
  }
  {
    const DERResult r = der(ref, {});
    EXPECT_NEAR(r.miss, 4, 1e-9);
    EXPECT_NEAR(r.der, 1, 1e-9);
  }
  {
    // With no reference speech there is nothing to divide by, so the rate is 0 although false
    // alarm time is still counted.
    const DERResult r = der({}, {{"x", 0, 1}});
    EXPECT_EQ(r.der, 0);
    EXPECT_EQ(r.totalRefSpeech, 0);
    EXPECT_GT(r.falseAlarm, 0);
  }
  {
    const DERResult r = der({}, {});
    EXPECT_EQ(r.der, 0);
    EXPECT_TRUE(r.mapping.empty());
  }
  {
    // Two hypothesis speakers split one reference speaker: one maps, the other is confusion.
    const DERResult r = der({{"a", 0, 4}}, {{"x", 0, 2}, {"y", 2, 4}});
    // x and y tie at 2 s each, so only the mapping's size is checked; the unmapped speaker's 2 s
    // over 4 s of reference give 0.5.
    EXPECT_EQ(r.mapping.size(), 1u);
    EXPECT_NEAR(r.confusion, 2, 1e-9);
    EXPECT_NEAR(r.der, 0.5, 1e-9);
  }
  {
    // A hypothesis speaker that never overlaps the reference stays unmapped.
    const DERResult r = der({{"a", 0, 1}}, {{"x", 0, 1}, {"y", 5, 6}});
    EXPECT_EQ(r.mapping, (std::map<std::string, std::string>{{"x", "a"}}));
    EXPECT_NEAR(r.falseAlarm, 1, 1e-9);
  }
  {
    // One reference second, 101 frames; a 0.5 s collar leaves 0.5 s scored.
    const DERResult r = der({{"a", 0, 1}}, {{"x", 0, 1}}, 0.01, 0.5);
    EXPECT_NEAR(r.totalRefSpeech, 0.5, 1e-9);
  }
  {
    // Overlapped reference speech against one hypothesis speaker: a second of miss per second.
    const DERResult r = der({{"a", 0, 2}, {"b", 1, 2}}, {{"x", 0, 2}});
    EXPECT_NEAR(r.miss, 1, 1e-9);
    // Overlap counts once per speaker: 2 s for a plus 1 s for b.
    EXPECT_NEAR(r.totalRefSpeech, 3, 1e-9);
  }
  // A zero step and a negative collar must each yield no result.
  EXPECT_FALSE(DiarizationDER::compute(ref, ref, 0, 0));
  EXPECT_FALSE(DiarizationDER::compute(ref, ref, 0.01, -1));
}

TEST(DiarizationDERTest, AgreesWithMdEval) {
  const Segs ref{{"A", 0.6, 5.61},   {"B", 6.21, 10.53},  {"C", 11.13, 15.42}, {"A", 16.02, 20.1},
                 {"B", 20.7, 24.21}, {"C", 24.81, 28.75}, {"A", 29.35, 34.03}};
  struct Case {
    const char* name;
    Segs hyp;
  };
  const Case cases[] = {
      {"shifted boundaries",
       {{"S1", 0.8, 5.4},
        {"S2", 6.0, 10.9},
        {"S3", 11.3, 15.0},
        {"S1", 16.3, 20.5},
        {"S2", 20.5, 24.0},
        {"S3", 25.0, 28.5},
        {"S1", 29.0, 34.3}}},
      {"a confused turn and a false alarm",
       {{"S1", 0.6, 5.6},
        {"S2", 6.2, 10.5},
        {"S3", 11.1, 15.4},
        {"S3", 16.0, 20.1},
        {"S2", 20.7, 24.2},
        {"S3", 24.8, 28.7},
        {"S1", 29.3, 34.0},
        {"S2", 34.5, 35.0}}},
      {"an extra speaker and a missed turn",
       {{"S1", 0.6, 3.0},
        {"S4", 3.0, 5.6},
        {"S2", 6.2, 10.5},
        {"S1", 16.0, 20.1},
        {"S2", 20.7, 24.2},
        {"S3", 24.8, 28.7},
        {"S1", 29.3, 34.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reference = testing::mdEval(ref, c.hyp, 0.25);
    if (!reference) GTEST_SKIP() << "md-eval from sctk not installed";
    // The 0.5 here is the full width of the unscored zone around a boundary, while md-eval takes
    // 0.25 s on each side.
    const DERResult ours = der(ref, c.hyp, 0.01, 0.5);
    EXPECT_NEAR(ours.der, *reference, 0.005);
  }
}

}  // namespace
}  // namespace sonvexa::diarizer
