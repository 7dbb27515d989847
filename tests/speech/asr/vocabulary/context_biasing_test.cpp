/*
 * Checks how biasing defaults are read from environment variables, how the rescorer's settings
 * follow vocabulary size and term length, and how enum values map to their raw strings. The
 * environment cases set a variable through a scoped guard and then call the getter, which has to
 * read the variable anew on each call for the rows to differ. The rescorer cases work on plain
 * config objects and compare against factors worked out by hand.
 */
#include "speech/asr/vocabulary/context_biasing_constants.h"

#include <cmath>
#include <cstdlib>

#include <gtest/gtest.h>

#include "speech/asr/vocabulary/vocabulary_rescorer.h"

namespace sonvexa::vocabulary {
namespace {

using C = ContextBiasingConstants;

// Sets one variable for the scope of a case and restores the former state.
class ScopedEnv {
 public:
  // The old value is copied into a string before `setenv` runs, since that call may invalidate the
  // pointer from `getenv`. A null `value` unsets the variable. Only the pointer to the name is
  // kept, so the name must outlive the guard; string literals do.
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (m_old) setenv(m_name, m_old->c_str(), 1);
    else unsetenv(m_name);
  }

 private:
  const char* m_name;
  std::optional<std::string> m_old;
};

TEST(ContextBiasingConstantsTest, EnvBool_AcceptsOnlyTheKnownWords) {
  struct Case {
    const char* value;
    bool expected;
  };
  // Case is ignored, but surrounding space is not: `" true"` is an unknown word and gives the
  // default, true, just as an unset variable does.
  for (const Case& c :
       {Case{"Yes", true}, Case{"ON", true}, Case{"1", true}, Case{"Off", false}, Case{"no", false},
        Case{"FALSE", false}, Case{"enabled", true}, Case{"2", true}, Case{" true", true}, Case{nullptr, true}}) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    ScopedEnv env("SONV_SPOTTER_RESCUE", c.value);
    EXPECT_EQ(C::defaultSpotterRescueEnabled(), c.expected);
  }
}

TEST(ContextBiasingConstantsTest, EnvInt_AcceptsOnlyAWholeSignedInteger) {
  struct Case {
    const char* value;
    std::int64_t expected;
  };
  // The default is 1. A number beyond 64 bits falls back to it instead of being clamped:
  // 9223372036854775807 is taken, one more gives 1.
  for (const Case& c :
       {Case{"+2", 2}, Case{"-1", -1}, Case{"2.0", 1}, Case{" 2", 1}, Case{"2 ", 1}, Case{"99999999999999999999", 1},
        Case{"", 1}, Case{"-", 1}, Case{"+-3", 1}, Case{"9223372036854775807", INT64_MAX},
        Case{"-9223372036854775808", INT64_MIN}, Case{"9223372036854775808", 1}}) {
    SCOPED_TRACE(c.value);
    ScopedEnv env("SONV_CBW_TAPER_PIVOT", c.value);
    EXPECT_EQ(C::defaultShortTermCbwTaperPivot(), c.expected);
  }
}

TEST(ContextBiasingConstantsTest, EnvFloat_UsesTheWholeValue) {
  struct Case {
    const char* value;
    float expected;
  };
  // The default is 2.0, and a space on either side is enough to bring it back.
  for (const Case& c : {Case{"1e0", 1.0f}, Case{"0x1p1", 2.0f}, Case{"1.5 ", 2.0f}, Case{" 1.5", 2.0f}, Case{"", 2.0f},
                        Case{"abc", 2.0f}, Case{"0.25", 0.25f}}) {
    SCOPED_TRACE(c.value);
    ScopedEnv env("SONV_CBW_TAPER_EXP", c.value);
    EXPECT_EQ(C::defaultShortTermCbwTaperExponent(), c.expected);
  }
  // `nan` counts as a valid number, and needs `isnan` because NaN never compares equal.
  ScopedEnv nan("SONV_CBW_TAPER_EXP", "nan");
  EXPECT_TRUE(std::isnan(C::defaultShortTermCbwTaperExponent()));
  ScopedEnv unset("SONV_SPOTTER_MIN_SIM", nullptr);
  EXPECT_EQ(C::defaultSpotterRescueMinSimilarity(), 0.0f);
  ScopedEnv set("SONV_SPOTTER_MIN_SIM_MULTI", "0.4");
  EXPECT_EQ(C::defaultSpotterRescueMultiWordMinSimilarity(), 0.4f);
}

TEST(ContextBiasingConstantsTest, SizeTiers_AreStrictAboveTheirThresholds) {
  struct Case {
    std::int64_t n;
    float minSim;
  };
  // A threshold belongs to the tier below it: 10 terms still give 0.50, and 11 give 0.55. Negative
  // counts fall in the lowest tier.
  for (const Case& c :
       {Case{-3, 0.50f}, Case{0, 0.50f}, Case{10, 0.50f}, Case{11, 0.55f}, Case{100, 0.55f}, Case{101, 0.60f}}) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(C::rescorerConfig(c.n), (C::VocabSizeConfig{c.minSim, 4.5f}));
  }
}

TEST(RescorerConfigTest, AdaptiveCbw_GrowsWithLongTermsAndTapersShortOnes) {
  VocabularyRescorer::Config plain;
  struct Case {
    std::int64_t tokens;
    float factor;
  };
  // From 3 tokens up the factor is 1 + 0.3 × log2(tokens / 3), so each doubling adds 0.3: 6 gives
  // 1.3, 12 gives 1.6. Below 3 it stays at 1.
  for (const Case& c : {Case{0, 1.0f}, Case{3, 1.0f}, Case{4, 1.0f + 0.3f * std::log2(4.0f / 3.0f)}, Case{6, 1.3f},
                        Case{12, 1.6f}, Case{24, 1.9f}}) {
    SCOPED_TRACE(c.tokens);
    EXPECT_NEAR(plain.adaptiveCbw(1.0f, c.tokens), c.factor, 1e-5);
  }
  EXPECT_NEAR(plain.adaptiveCbw(3.0f, 6), 3.9f, 1e-5);

  VocabularyRescorer::Config taper;
  taper.shortTermCbwTaperPivot = 4;
  // Below the pivot the factor is (tokens / pivot)², so 3 of 4 gives 9/16. Zero tokens count as
  // one, and from the pivot on the growth formula applies again.
  for (const Case& c : {Case{0, 1.0f / 16}, Case{1, 1.0f / 16}, Case{2, 0.25f}, Case{3, 9.0f / 16},
                        Case{4, 1.0f + 0.3f * std::log2(4.0f / 3.0f)}}) {
    SCOPED_TRACE(c.tokens);
    EXPECT_NEAR(taper.adaptiveCbw(1.0f, c.tokens), c.factor, 1e-5);
  }
  taper.shortTermCbwTaperPivot = 2;
  EXPECT_NEAR(taper.adaptiveCbw(1.0f, 1), 0.25f, 1e-6);
  EXPECT_NEAR(taper.adaptiveCbw(1.0f, 2), 1.0f, 1e-6);

  VocabularyRescorer::Config off;
  off.useAdaptiveThresholds = false;
  off.shortTermCbwTaperPivot = 4;
  // With adaptive thresholds off the weight passes through untouched, even though a taper pivot is
  // set.
  for (std::int64_t n : {0, 1, 5, 40}) EXPECT_EQ(off.adaptiveCbw(2.5f, n), 2.5f);
}

TEST(RescorerConfigTest, RawValues_AreExactAndCaseSensitive) {
  using O = VocabularyRescorer::CandidateOrigin;
  EXPECT_EQ(candidateOriginFromRaw("spotterRescue"), O::SpotterRescue);
  EXPECT_EQ(candidateOriginFromRaw("SpotterRescue"), std::nullopt);
  for (O o : {O::WordCentric, O::TermCentricSingleWord, O::TermCentricMultiWord, O::SpotterRescue}) {
    EXPECT_EQ(candidateOriginFromRaw(rawValue(o)), o);
  }
  using L = VocabularyRescorer::LegacyApplicationOutcome;
  for (L o : {L::Applied, L::RejectedByComparison, L::UnavailableEvidence, L::SupersededByOverlap}) {
    EXPECT_EQ(legacyOutcomeFromRaw(rawValue(o)), o);
  }
  EXPECT_EQ(legacyOutcomeFromRaw("Applied"), std::nullopt);
}

}  // namespace
}  // namespace sonvexa::vocabulary
