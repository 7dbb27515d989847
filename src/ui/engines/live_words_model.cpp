/*
 * Lays the dictated words out in a row and works out what has to move or fade when the text
 * changes. Each show() compares the new words with the slots kept from the last call, removes,
 * updates or adds slots, then places the whole strip, hides words at the left edge and sets the
 * ellipsis, in that order, because each step reads the one before. Slots hold final positions; the
 * returned Changes describe how to get there. The view size must be set before show(): at width 0
 * any word counts as overflow.
 */
#include "ui/engines/live_words_model.h"

#include <cmath>
#include <set>

namespace dorvu::ui {

namespace {
using M = LiveWordsMeasures;

struct Item {
  int position;
  std::string text;
  bool tentative;
};
}  // namespace

// Contrast lifts a tentative word from 0.45 to 0.6 and a stable one from 0.92 to 1.
double liveWordAlpha(bool tentative, bool contrast) {
  if (tentative) return contrast ? M::kTentativeAlphaContrast : M::kTentativeAlpha;
  return contrast ? M::kStableAlphaContrast : M::kStableAlpha;
}

double roundPoint(double v) { return std::round(v); }

LiveWordsStrip::LiveWordsStrip(std::function<double(std::string_view)> rawWidth, double lineHeight)
    : m_rawWidth(std::move(rawWidth)), m_lineHeight(std::ceil(lineHeight)) {}

void LiveWordsStrip::setViewSize(double width, double height) {
  m_width = width;
  m_height = height;
}

// A raw width of 10.2 doubles to 20.4, rounds up to 21 and gives 10.5, so a slot is never narrower
// than its text.
double LiveWordsStrip::textWidth(std::string_view text) const { return std::ceil(m_rawWidth(text) * 2) / 2; }

// A height of 32 with a line of 15 gives 8.5, which rounds to 9.
double LiveWordsStrip::wordY() const { return roundPoint((m_height - m_lineHeight) / 2); }

// The map is ordered by position, so its first and last slots are the two ends of the line. At
// width 200 the words fit up to a span of 174: a span of 100 from x 0 puts the strip at 50, while
// a span of 190 overflows and puts it at 8, ending 2 short of the right edge.
std::pair<bool, double> LiveWordsStrip::stripTarget() const {
  if (m_slots.empty()) return {false, 0};
  const double firstX = m_slots.begin()->second.x;
  const auto& last = m_slots.rbegin()->second;
  const double rightEnd = last.x + last.width;
  const double span = rightEnd - firstX;
  if (span <= m_width - (M::kRightInset + M::kFadeZone)) return {false, roundPoint((m_width - span) / 2 - firstX)};
  return {true, roundPoint(m_width - M::kRightInset - rightEnd)};
}

std::optional<double> LiveWordsStrip::firstVisibleX() const {
  for (const auto& [position, slot] : m_slots)
    if (!slot.hidden) return slot.x + m_stripX;
  return std::nullopt;
}

LiveWordsStrip::Changes LiveWordsStrip::show(const engines::LiveText& text, bool reducedMotion, bool contrast) {
  Changes changes;
  std::vector<Item> items;
  const auto stable = engines::splitWords(text.stable);
  // Positions run on from stable to tentative words: from index 4, two stable words and one
  // tentative take 4, 5 and 6. A word that turns stable in place therefore keeps its slot.
  for (std::size_t i = 0; i < stable.size(); ++i)
    items.push_back({text.firstStableIndex + static_cast<int>(i), stable[i], false});
  const auto tentative = engines::splitWords(text.tentative);
  for (std::size_t j = 0; j < tentative.size(); ++j)
    items.push_back({text.firstStableIndex + static_cast<int>(stable.size() + j), tentative[j], true});
  // With no words left, the largest int makes every old slot count as scrolled out, so all go at
  // once without a fade.
  const int first = items.empty() ? std::numeric_limits<int>::max() : items.front().position;

  std::set<int> wanted;
  for (const auto& item : items) wanted.insert(item.position);
  for (auto it = m_slots.begin(); it != m_slots.end();) {
    if (wanted.count(it->first)) {
      ++it;
      continue;
    }
    // Words that scrolled out at the front go at once; withdrawn words fade.
    if (it->first < first) {
      changes.removedAtOnce.push_back(it->first);
    } else {
      changes.withdrawn.emplace_back(it->first, it->second);
      changes.animations.push_back({Kind::Withdraw, it->first, 1, 0, M::kWithdraw});
    }
    it = m_slots.erase(it);
  }

  // Anchors the line to a word already shown, so that words kept from before do not shift when the
  // front changes. If the first word is new, its x is counted back from the nearest later word
  // with a slot: that one at 50 and a new word 20 wide before it give 50 - 23.5 = 26.5. With no
  // known word the line starts at 0.
  double x = 0;
  if (!items.empty()) {
    if (auto it = m_slots.find(items.front().position); it != m_slots.end()) {
      x = it->second.x;
    } else {
      for (std::size_t k = 1; k < items.size(); ++k) {
        auto later = m_slots.find(items[k].position);
        if (later == m_slots.end()) continue;
        x = later->second.x;
        for (std::size_t i = 0; i < k; ++i) x -= textWidth(items[i].text) + M::kSpace;
        break;
      }
    }
  }

  for (const auto& item : items) {
    const double w = textWidth(item.text);
    const double alpha = liveWordAlpha(item.tentative, contrast);
    if (auto it = m_slots.find(item.position); it != m_slots.end()) {
      Slot& slot = it->second;
      if (slot.text != item.text) {
        changes.retexted.emplace_back(item.position, slot.text);
        changes.animations.push_back({Kind::TextFade, item.position, 0, 1, M::kTextFade});
      }
      if (slot.tentative != item.tentative)
        changes.animations.push_back(
            {Kind::Colour, item.position, liveWordAlpha(slot.tentative, contrast), alpha, M::kColour});
      // A kept word moves when one before it changes width: growth from 20 to 25 pushes the later
      // words 5 to the right.
      if (slot.x != x && !reducedMotion) changes.animations.push_back({Kind::Move, item.position, slot.x, x, M::kMove});
      slot.text = item.text;
      slot.tentative = item.tentative;
      slot.x = x;
      slot.width = w;
    } else {
      changes.animations.push_back({Kind::FadeIn, item.position, 0, 1, M::kFadeIn});
      if (!reducedMotion) changes.animations.push_back({Kind::Rise, item.position, M::kRiseOffset, 0, M::kRise});
      m_slots[item.position] = Slot{item.text, item.tentative, x, w, false};
    }
    x += w + M::kSpace;
  }

  const auto [overflow, target] = stripTarget();
  if (m_stripX != target) {
    // The first words after an empty strip appear in place; there is no earlier position to scroll
    // from.
    if (!reducedMotion && m_placed) changes.animations.push_back({Kind::Scroll, -1, m_stripX, target, M::kScroll});
    m_stripX = target;
  }
  hideAtLeftEdge(overflow, reducedMotion, target, changes);
  updateEllipsis(!m_slots.empty() && (overflow || text.firstStableIndex > 0), reducedMotion, changes);
  m_placed = !m_slots.empty();
  return changes;
}

// Hides the words that start less than 24 points from the view's left edge once the strip stands
// at `target`.
void LiveWordsStrip::hideAtLeftEdge(bool overflow, bool reducedMotion, double target, Changes& changes) {
  std::optional<int> firstShown;
  if (overflow) {
    for (const auto& [position, slot] : m_slots)
      if (slot.x + target >= M::kFadeZone) {
        firstShown = position;
        break;
      }
    // A last word too wide to start past the fade zone is still shown, so an overflowing strip
    // never hides all its words. This also guarantees a value for the dereference below.
    if (!firstShown && !m_slots.empty()) firstShown = m_slots.rbegin()->first;
  }
  for (auto& [position, slot] : m_slots) {
    const bool hidden = overflow && position < *firstShown;
    if (hidden == slot.hidden) continue;
    if (!reducedMotion)
      changes.animations.push_back({Kind::HideOrShow, position, hidden ? 1.0 : 0.0, hidden ? 0.0 : 1.0, M::kHide});
    slot.hidden = hidden;
  }
}

void LiveWordsStrip::updateEllipsis(bool shown, bool reducedMotion, Changes& changes) {
  if (shown) {
    const double dots = textWidth("\u2026");
    // Sits just before the first visible word: that word at 30 and dots 12 wide give 14.5. The
    // frame is refreshed even when the ellipsis was already showing, and kept when it goes, so it
    // can fade out where it stood.
    const double x = std::max(0.0, firstVisibleX().value_or(M::kFadeZone) - dots - M::kSpace);
    m_ellipsisFrame = {x, dots + 1};
  }
  if (shown == m_ellipsisShown) return;
  m_ellipsisShown = shown;
  if (!reducedMotion)
    changes.animations.push_back({Kind::Ellipsis, -1, shown ? 0.0 : 1.0, shown ? 1.0 : 0.0, M::kEllipsis});
}

// Changes only the flags and colours, not text or places. Settled words are skipped, so a second
// call starts nothing.
LiveWordsStrip::Changes LiveWordsStrip::settleTentative(double duration, bool contrast) {
  Changes changes;
  for (auto& [position, slot] : m_slots) {
    if (!slot.tentative) continue;
    changes.animations.push_back(
        {Kind::Colour, position, liveWordAlpha(true, contrast), liveWordAlpha(false, contrast), duration});
    slot.tentative = false;
  }
  return changes;
}

// Resetting m_placed lets the next text appear without a scroll. The view size is kept.
void LiveWordsStrip::clear() {
  m_slots.clear();
  m_placed = false;
  m_stripX = 0;
  m_ellipsisShown = false;
}

}  // namespace dorvu::ui
