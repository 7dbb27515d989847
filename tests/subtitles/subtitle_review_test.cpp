#include "subtitles/subtitle_review.h"

#include <gtest/gtest.h>

#include "support/swedish_interface.h"

namespace dorvu::subtitles {
namespace {

using Cue = SubtitleBuilder::Cue;
using Issue = SubtitleReadability::Issue;

TimedWord w(std::string text, double start, double end, std::optional<float> confidence = std::nullopt) {
  return TimedWord{std::move(text), start, end, confidence};
}

Cue cue(double start, double end, std::vector<std::string> lines) { return Cue{start, end, std::move(lines), {}, {}}; }

TEST(SubtitleReadabilityTest, FastAndLongLinePlaces) {
  struct Case {
    const char* why;
    Cue cue;
    std::optional<Issue> issue;
  };
  const std::string l42(42, 'a'), l43(43, 'a');
  for (const Case& c : {
           Case{"an empty cue is fast whatever its text", cue(3, 3, {"a"}), Issue::Fast},
           Case{"17.01 characters per second is not fast", cue(0, 1, {std::string(17, 'a')}), std::nullopt},
           Case{"18 characters in a second is fast", cue(0, 1, {std::string(18, 'a')}), Issue::Fast},
           Case{"a line of 42 is not long", cue(0, 10, {l42}), std::nullopt},
           Case{"a line of 43 is long", cue(0, 10, {l43}), Issue::LongLine},
           Case{"fast and long gives fast alone", cue(0, 1, {l43}), Issue::Fast},
           Case{"markup counts for nothing", cue(0, 10, {"<i>" + l42 + "</i>{\\an8}"}), std::nullopt},
           // 17 characters joined by a space with a line feed inside: 18 characters in one second.
           Case{"a line feed counts as one character", cue(0, 1, {"abcdefgh\nijklmno", "p"}), Issue::Fast},
       }) {
    SCOPED_TRACE(c.why);
    const auto places = SubtitleReadability::places({c.cue}, "sv", {}, {});
    if (!c.issue) {
      EXPECT_TRUE(places.empty());
      continue;
    }
    ASSERT_EQ(places.size(), 1u);
    EXPECT_EQ(places[0], (ReviewPlace{c.cue.start, ReviewPlace::Readability{"sv", 0, *c.issue}}));
  }
  // Accepted and flagged lines get no place.
  const std::vector<Cue> two{cue(0, 0, {"a"}), cue(1, 1, {"b"})};
  EXPECT_EQ(SubtitleReadability::places(two, "en", {0}, {}).size(), 1u);
  EXPECT_TRUE(SubtitleReadability::places(two, "en", {0}, {1}).empty());
}

TEST(SubtitleReadabilityTest, LengthenedEnd) {
  const std::vector<Cue> cues{cue(10, 10.5, {std::string(34, 'a')}), cue(13, 13.4, {"b"})};
  // 34 characters want 2 s: up to 12.0, before the next cue's 12.92.
  EXPECT_EQ(SubtitleReadability::lengthenedEnd(cues, 0, std::nullopt), 12.0);
  // The last cue is bounded by the film's end only; without one by the reading time.
  EXPECT_EQ(SubtitleReadability::lengthenedEnd(cues, 1, std::nullopt), 14.2);
  EXPECT_EQ(SubtitleReadability::lengthenedEnd(cues, 1, 13.9), 13.9);
  EXPECT_EQ(SubtitleReadability::lengthenedEnd(cues, 1, 13.45), std::nullopt);  // gains under 0.1 s
  EXPECT_EQ(SubtitleReadability::lengthenedEnd(cues, 2, std::nullopt), std::nullopt);
  // The next cue starts 0.05 s after the end: nothing worth changing.
  const std::vector<Cue> tight{cue(0, 1, {std::string(40, 'a')}), cue(1.05, 2, {"b"})};
  EXPECT_EQ(SubtitleReadability::lengthenedEnd(tight, 0, std::nullopt), std::nullopt);
}

TEST(ReviewPlaceTest, UncertainRuns) {
  struct Case {
    const char* why;
    std::vector<TimedWord> run;
    bool uncertain;
  };
  for (const Case& c : {
           Case{"empty", {}, false},
           Case{"low", {w("a", 0, 1, 0.2f), w("b", 1, 2, 0.3f)}, true},
           Case{"one word without confidence", {w("a", 0, 1, 0.1f), w("b", 1, 2)}, false},
           Case{"a mean of exactly 0.67", {w("a", 0, 1, 0.67f)}, false},
           Case{"a mean just under", {w("a", 0, 1, 0.66f), w("b", 1, 2, 0.67f)}, true},
       }) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ReviewPlace::isUncertainRun(c.run), c.uncertain);
  }
}

TEST(ReviewPlaceTest, UnsureWordRanges) {
  auto p = Transcript::Paragraph::fromWords(
      {w("a", 0, 0.2, 0.5f), w("b", 0.2, 0.4, 0.74f), w("c", 0.4, 0.6, 0.1f), w("d", 0.6, 0.8, 0.9f),
       w("e", 0.8, 1.0, 0.5f), w("f", 1.0, 1.2, 0.5f), w("g", 1.2, 1.4, 0.75f), w("h", 1.4, 1.6)},
      {});
  EXPECT_EQ(ReviewPlace::unsureRanges(p, TimingQuality::Exact, {}), (std::vector<WordRange>{{0, 3}, {4, 6}}));
  // With spread times the limit is 0.55.
  EXPECT_EQ(ReviewPlace::unsureRanges(p, TimingQuality::Approximate, {}),
            (std::vector<WordRange>{{0, 1}, {2, 3}, {4, 6}}));
  // Vocabulary words are never unsure: case and punctuation aside.
  auto named =
      Transcript::Paragraph::fromWords({w("anna", 0, 1, 0.9f), w("lind,", 1, 2, 0.5f), w("x", 2, 3, 0.9f)}, {});
  EXPECT_EQ(ReviewPlace::vocabularyMatches(*named.words, {"Anna Lind.", "too many words here"}),
            (std::set<size_t>{0, 1}));
  EXPECT_TRUE(ReviewPlace::unsureRanges(named, TimingQuality::Exact, {"Anna Lind."}).empty());
  // A word inside an uncertain run belongs to a passage, not to a words place.
  auto murmur = Transcript::Paragraph::fromWords({w("mm", 0, 0.3, 0.2f), w("hm", 0.3, 0.6, 0.3f)}, {});
  EXPECT_TRUE(ReviewPlace::unsureRanges(murmur, TimingQuality::Exact, {}).empty());
  EXPECT_TRUE(ReviewPlace::hasUncertainPassage(murmur, TimingQuality::Exact));
  EXPECT_FALSE(ReviewPlace::hasUncertainPassage(murmur, TimingQuality::Approximate));
}

TEST(ReviewPlaceTest, PlacesInTimeOrderWithTheirLabels) {
  Transcript t;
  t.timing = TimingQuality::Exact;
  // A paragraph whose first run is a murmur and whose second has an unsure word at the same time
  // as a translation flag.
  auto p0 =
      Transcript::Paragraph::fromWords({w("mm", 1.0, 1.3, 0.2f), w("hm", 1.3, 1.5, 0.3f), w("Then", 3.0, 3.3, 0.9f),
                                        w("Kalmar", 3.3, 3.8, 0.4f), w("called.", 3.8, 4.2, 0.9f)},
                                       {});
  t.paragraphs = {p0};
  const auto cues = SubtitleBuilder::cues(t);
  ASSERT_EQ(cues.size(), 1u);  // the murmur is left out
  const ReviewPlace extra{cues[0].start, ReviewPlace::Readability{"en", 0, Issue::Fast}};
  auto places = ReviewPlace::places(t, {{"sv", {0, 1}}, {"de", {0}}}, std::nullopt, {extra});
  ASSERT_EQ(places.size(), 5u);
  EXPECT_EQ(places[0], (ReviewPlace{1.0, ReviewPlace::Passage{p0.id}}));
  // Equal times keep the order in which they were added: transcript places, translations by
  // language code, then the extra places. The flag beyond the cues is skipped.
  EXPECT_EQ(places[1].kind, (ReviewPlace::Kind{ReviewPlace::Translation{"de", 0}}));
  EXPECT_EQ(places[2].kind, (ReviewPlace::Kind{ReviewPlace::Translation{"sv", 0}}));
  EXPECT_EQ(places[3], extra);
  EXPECT_EQ(places[4], (ReviewPlace{3.3, ReviewPlace::Words{p0.id, {3, 4}}}));
  EXPECT_EQ(places[1].time, cues[0].start);

  // One call a case: GCC 12 at -O3 warns falsely on a braced list of places destroyed together.
  const auto expectLabel = [&](const ReviewPlace& place, const std::string& text) {
    EXPECT_EQ(ReviewPlace::label(place, t), text);
  };
  expectLabel(places[0], "Uncertain passage");
  expectLabel(places[1], "German subtitle 1 needs a look");
  expectLabel(places[3], "Fast to read: English subtitle 1");
  expectLabel({0, ReviewPlace::Readability{"sv", 4, Issue::LongLine}}, "Long line: Swedish subtitle 5");
  expectLabel(places[4], "Unsure: \u201CKalmar\u201D");
  expectLabel({0, ReviewPlace::Words{p0.id, {3, 9}}}, "Unsure words");
  expectLabel({0, ReviewPlace::Words{Uuid::random(), {0, 1}}}, "Unsure words");

  // Keeping the passage removes its place; the count and banner follow.
  EXPECT_EQ(ReviewPlace::leftOutPassageCount(t), 1u);
  t.paragraphs[0].subtitles = SubtitleChoice::Keep;
  EXPECT_EQ(ReviewPlace::leftOutPassageCount(t), 0u);
  EXPECT_EQ(ReviewPlace::places(t, {}, std::nullopt, {}).size(), 1u);
  t.timing = TimingQuality::Approximate;
  t.paragraphs[0].subtitles.reset();
  EXPECT_EQ(ReviewPlace::leftOutPassageCount(t), 0u);
}

TEST(ReviewPlaceTest, CountsInBothLanguages) {
  test::inBothLanguages([](bool swedish) {
    SCOPED_TRACE(swedish ? "sv" : "en");
    EXPECT_EQ(ReviewPlace::countText(1), swedish ? "1 ställe att granska" : "1 place to review");
    EXPECT_EQ(ReviewPlace::countText(7), swedish ? "7 ställen att granska" : "7 places to review");
    EXPECT_EQ(ReviewPlace::leftOutBanner(1)->title, swedish ? "1 osäkert stycke är utelämnat ur undertexterna"
                                                            : "1 uncertain passage is left out of the subtitles");
    EXPECT_EQ(ReviewPlace::leftOutBanner(3)->title, swedish ? "3 osäkra stycken är utelämnade ur undertexterna"
                                                            : "3 uncertain passages are left out of the subtitles");
  });
}

TEST(ReviewPlaceTest, CountsBannerAndStepping) {
  EXPECT_EQ(ReviewPlace::countText(0), std::nullopt);
  EXPECT_EQ(ReviewPlace::countText(1), "1 place to review");
  EXPECT_EQ(ReviewPlace::countText(7), "7 places to review");
  EXPECT_EQ(ReviewPlace::leftOutBanner(0).has_value(), false);
  EXPECT_EQ(ReviewPlace::leftOutBanner(1)->title, "1 uncertain passage is left out of the subtitles");
  EXPECT_EQ(ReviewPlace::leftOutBanner(3)->title, "3 uncertain passages are left out of the subtitles");

  struct Case {
    std::optional<size_t> current;
    size_t count;
    bool forward;
    std::optional<size_t> next;
  };
  for (const Case& c :
       {Case{std::nullopt, 0, true, std::nullopt}, Case{std::nullopt, 3, true, 0}, Case{std::nullopt, 3, false, 2},
        Case{2, 3, true, 0}, Case{0, 3, false, 2}, Case{1, 3, true, 2}, Case{5, 3, true, 0}}) {
    EXPECT_EQ(ReviewPlace::nextIndex(c.current, c.count, c.forward), c.next);
  }
}

TEST(ReviewPlaceTest, TextWordRangesInUtf16Units) {
  using R = std::vector<std::pair<size_t, size_t>>;
  EXPECT_EQ(ReviewPlace::textWordRanges(u""), R{});
  EXPECT_EQ(ReviewPlace::textWordRanges(u"a\r\nb"), (R{{0, 2}, {3, 1}}));
  EXPECT_EQ(ReviewPlace::textWordRanges(u" hej\u00A0d\u00E5\u2028x\ty "), (R{{1, 3}, {5, 2}, {8, 1}, {10, 1}}));
}

}  // namespace
}  // namespace dorvu::subtitles
