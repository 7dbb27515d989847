/*
 * Tests how a strip of live text lays out its words and which animations it asks for as the text
 * changes. The tests build a strip with a fixed text measure and view size, pass it one or more
 * texts through show, then check the returned changes and the state the strip keeps. A text is its
 * stable words, its tentative words and the position of its first word. Slots and animations are
 * keyed by that running position, and a later call is compared with what earlier ones left, so the
 * order of calls matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ui/engines/live_words_model.h"

namespace dorvu::ui {
namespace {

using Kind = LiveWordsStrip::Kind;
using engines::LiveText;

// Six points per character, so widths are easy to follow.
LiveWordsStrip strip(double width = 300) {
  // The size is in bytes: ASCII letters count once, but an ellipsis is three bytes in UTF-8 and
  // measures 18.
  LiveWordsStrip s([](std::string_view t) { return 6.0 * static_cast<double>(t.size()); });
  s.setViewSize(width, 15);
  return s;
}

std::vector<LiveWordsStrip::Animation> of(const LiveWordsStrip::Changes& c, Kind kind) {
  std::vector<LiveWordsStrip::Animation> out;
  // Copying keeps the order of the change list and gives an empty vector when nothing matches, so
  // callers check the size before they index.
  std::copy_if(c.animations.begin(), c.animations.end(), std::back_inserter(out),
               [kind](const auto& a) { return a.kind == kind; });
  return out;
}

TEST(LiveWordsStripTest, FirstTextFadesInRisesAndSitsCentred) {
  auto s = strip();
  const auto c = s.show({"send the", "report", 0}, false, false);
  EXPECT_EQ(of(c, Kind::FadeIn).size(), 3u);
  EXPECT_EQ(of(c, Kind::Rise).size(), 3u);
  EXPECT_TRUE(of(c, Kind::Scroll).empty());
  EXPECT_TRUE(of(c, Kind::Ellipsis).empty());
  ASSERT_EQ(s.wordSlots().size(), 3u);
  EXPECT_EQ(s.wordSlots().at(0).x, 0);
  // Slot positions count from the start of the strip, not of the view: "send" is 4 × 6 = 24 wide,
  // then comes a gap of 3.5.
  EXPECT_EQ(s.wordSlots().at(1).x, 24 + 3.5);
  EXPECT_EQ(s.wordSlots().at(2).x, 24 + 3.5 + 18 + 3.5);
  // span 85: (300 − 85) / 2 = 107.5, rounded away from zero.
  EXPECT_EQ(s.stripX(), 108);
  EXPECT_TRUE(s.placed());
  EXPECT_FALSE(s.ellipsisShown());
}

TEST(LiveWordsStripTest, ChangesOfOneWord) {
  auto s = strip();
  s.show({"a b c d e", "f", 0}, false, false);
  // f turns stable: only its colour changes.
  auto c = s.show({"a b c d e f", "", 0}, false, false);
  ASSERT_EQ(c.animations.size(), 1u);
  EXPECT_EQ(c.animations[0], (LiveWordsStrip::Animation{Kind::Colour, 5, 0.45, 0.92, 0.25}));
  // e is respelled wider: it cross-fades and f moves.
  c = s.show({"a b c d eee f", "", 0}, false, false);
  ASSERT_EQ(of(c, Kind::TextFade).size(), 1u);
  EXPECT_EQ(of(c, Kind::TextFade)[0].position, 4);
  EXPECT_EQ(of(c, Kind::TextFade)[0].duration, 0.15);
  // The pair carries the old text, "e", which the cross-fade needs once the slot holds "eee".
  EXPECT_EQ(c.retexted, (std::vector<std::pair<int, std::string>>{{4, "e"}}));
  const auto moves = of(c, Kind::Move);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].position, 5);
  // "eee" is 18 wide where "e" was 6, so f shifts by 12. The words before it keep their offsets
  // and get no move.
  EXPECT_EQ(moves[0].to - moves[0].from, 12);
  EXPECT_EQ(moves[0].duration, 0.18);
  // A tentative word the next text no longer has fades out.
  s.show({"a b c d eee f", "g", 0}, false, false);
  c = s.show({"a b c d eee f", "", 0}, false, false);
  ASSERT_EQ(of(c, Kind::Withdraw).size(), 1u);
  EXPECT_EQ(of(c, Kind::Withdraw)[0], (LiveWordsStrip::Animation{Kind::Withdraw, 6, 1, 0, 0.12}));
  ASSERT_EQ(c.withdrawn.size(), 1u);
  EXPECT_EQ(c.withdrawn[0].second.text, "g");
  // The slot goes at once, before the fade has run; the withdrawn list hands over its contents.
  EXPECT_FALSE(s.wordSlots().count(6));
}

TEST(LiveWordsStripTest, WordsScrolledOutAtTheFrontGoAtOnce) {
  auto s = strip();
  s.show({"k l m n", "", 10}, false, false);
  const auto c = s.show({"n o", "", 13}, false, false);
  EXPECT_EQ(c.removedAtOnce, (std::vector<int>{10, 11, 12}));
  EXPECT_TRUE(of(c, Kind::Withdraw).empty());
  // n kept its place; o follows it.
  EXPECT_EQ(s.wordSlots().at(14).x, s.wordSlots().at(13).x + 6 + 3.5);
}

TEST(LiveWordsStripTest, OverflowEndsAtTheRightInsetAndHidesUnderTheEdge) {
  auto s = strip(120);
  s.show({"alpha", "", 0}, false, false);
  // The five words take 156 and four gaps 14, so the span is 170 and the strip starts at 118 − 170
  // = −52. Gamma, at 61, lands at 9 and is hidden; delta, at 94.5, lands at 42.5 and shows.
  const auto c = s.show({"alpha beta gamma delta", "epsilon", 0}, false, false);
  const auto& last = s.wordSlots().rbegin()->second;
  EXPECT_EQ(last.x + last.width + s.stripX(), 120 - 2);
  for (const auto& [position, slot] : s.wordSlots())
    EXPECT_EQ(slot.hidden, slot.x + s.stripX() < 24 && position != s.wordSlots().rbegin()->first) << position;
  EXPECT_TRUE(s.wordSlots().at(0).hidden);
  EXPECT_TRUE(s.ellipsisShown());
  EXPECT_FALSE(of(c, Kind::Scroll).empty());  // placed before, so the scroll animates
  EXPECT_FALSE(of(c, Kind::HideOrShow).empty());
  // The ellipsis stands just before the first visible word.
  const auto first = s.firstVisibleX();
  ASSERT_TRUE(first);
  // The lower bound of 0 applies when the first visible word leaves less room than the ellipsis
  // and its gap need.
  EXPECT_EQ(s.ellipsisFrame().first, std::max(0.0, *first - s.textWidth("\u2026") - 3.5));
  EXPECT_EQ(s.ellipsisFrame().second, s.textWidth("\u2026") + 1);
}

TEST(LiveWordsStripTest, EllipsisForWordsOutOfSightEvenWhenTheyFit) {
  auto s = strip();
  // Starting at position 4 means that four earlier words are out of sight, though these two span
  // only 15.5 of 300.
  const auto c = s.show({"e f", "", 4}, false, false);
  EXPECT_TRUE(s.ellipsisShown());
  EXPECT_EQ(of(c, Kind::Ellipsis).size(), 1u);
  EXPECT_EQ(s.stripX(), std::round((300 - (6 + 3.5 + 6)) / 2));
}

TEST(LiveWordsStripTest, ReducedMotionKeepsFadesColoursAndTexts) {
  auto s = strip(120);
  auto c = s.show({"alpha", "beta", 0}, true, false);
  EXPECT_EQ(of(c, Kind::FadeIn).size(), 2u);
  EXPECT_TRUE(of(c, Kind::Rise).empty());
  c = s.show({"alpha beta gamma delta epsilon", "", 0}, true, false);
  EXPECT_TRUE(of(c, Kind::Rise).empty());
  EXPECT_TRUE(of(c, Kind::Move).empty());
  EXPECT_TRUE(of(c, Kind::Scroll).empty());
  EXPECT_TRUE(of(c, Kind::HideOrShow).empty());
  EXPECT_TRUE(of(c, Kind::Ellipsis).empty());
  EXPECT_TRUE(s.ellipsisShown());
  // Only beta changes colour, from tentative to stable; the three words after it are new.
  EXPECT_EQ(of(c, Kind::Colour).size(), 1u);
}

TEST(LiveWordsStripTest, ContrastAndSettling) {
  EXPECT_EQ(liveWordAlpha(false, true), 1.0);
  EXPECT_EQ(liveWordAlpha(true, true), 0.6);
  auto s = strip();
  s.show({"a", "b c", 0}, false, false);
  auto c = s.settleTentative(0.12, false);
  ASSERT_EQ(c.animations.size(), 2u);
  for (const auto& a : c.animations)
    EXPECT_EQ(a, (LiveWordsStrip::Animation{Kind::Colour, a.position, 0.45, 0.92, 0.12}));
  // Settling also updates the stored state, so the same words arriving as stable cause no second
  // colour change.
  c = s.show({"a b c", "", 0}, false, false);
  EXPECT_TRUE(of(c, Kind::Colour).empty());
}

TEST(LiveWordsStripTest, AnEmptyTextEmptiesTheStrip) {
  auto s = strip();
  s.show({"a b", "", 3}, false, false);
  const auto c = s.show({"", "", 0}, false, false);
  EXPECT_EQ(c.removedAtOnce, (std::vector<int>{3, 4}));
  EXPECT_TRUE(c.withdrawn.empty());
  EXPECT_TRUE(s.wordSlots().empty());
  EXPECT_EQ(s.stripX(), 0);
  EXPECT_FALSE(s.placed());
  EXPECT_FALSE(s.ellipsisShown());
  // The strip stood centred at 142, so going back to 0 is a scroll; the ellipsis, shown because
  // the text began at position 3, changes too.
  EXPECT_EQ(of(c, Kind::Scroll).size(), 1u);
  EXPECT_EQ(of(c, Kind::Ellipsis).size(), 1u);
}

}  // namespace
}  // namespace dorvu::ui
