#pragma once

#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/frozen_words.h"

// The live words strip at the notch, without Qt: where each word stands, which words scroll out
// under the left edge, whether the ellipsis shows, and which animations a new live text starts.
// Every word keeps its slot, keyed by its position in the dictation, for as long as it is shown.
namespace dorvu::ui {

struct LiveWordsMeasures {
  static constexpr double kSpace = 3.5;     // between words
  static constexpr double kRightInset = 2;  // after the last word when the words overflow
  static constexpr double kFadeZone = 24;   // the soft left edge
  static constexpr double kFontSize = 12;
  static constexpr double kStableAlpha = 0.92, kStableAlphaContrast = 1.0;
  static constexpr double kTentativeAlpha = 0.45, kTentativeAlphaContrast = 0.6;
  static constexpr double kFadeIn = 0.18, kRise = 0.18, kMove = 0.18, kTextFade = 0.15, kColour = 0.25,
                          kWithdraw = 0.12, kScroll = 0.18, kHide = 0.18, kEllipsis = 0.18;
  static constexpr double kRiseOffset = 2;  // a new word rises from this far below
};

// White at this alpha for a word of that kind.
double liveWordAlpha(bool tentative, bool increasedContrast);
// Rounds halves away from zero, as the strip's positions are rounded.
double roundPoint(double v);

class LiveWordsStrip {
 public:
  struct Slot {
    std::string text;
    bool tentative = false;
    double x = 0;
    double width = 0;
    bool hidden = false;
    bool operator==(const Slot&) const = default;
  };

  enum class Kind { FadeIn, Rise, Move, TextFade, Colour, Withdraw, Scroll, HideOrShow, Ellipsis };
  // One animation a change started: a word's (by position), the strip's or the ellipsis's.
  struct Animation {
    Kind kind;
    int position = -1;  // the word's; -1 for the strip and the ellipsis
    double from = 0;    // x for moves and scrolls, opacity for fades, alpha for colours
    double to = 0;
    double duration = 0;
    bool operator==(const Animation&) const = default;
  };
  struct Changes {
    std::vector<Animation> animations;
    std::vector<int> removedAtOnce;                     // scrolled out at the front
    std::vector<std::pair<int, Slot>> withdrawn;        // fading out; gone once faded
    std::vector<std::pair<int, std::string>> retexted;  // position and its old text, cross-fading
  };

  // `rawWidth` measures a text in the strip's font; widths are rounded up to half points.
  explicit LiveWordsStrip(std::function<double(std::string_view)> rawWidth, double lineHeight = 15);

  void setViewSize(double width, double height);
  Changes show(const engines::LiveText& text, bool reducedMotion, bool increasedContrast);
  Changes settleTentative(double duration, bool increasedContrast);
  void clear();

  const std::map<int, Slot>& wordSlots() const { return m_slots; }
  double stripX() const { return m_stripX; }
  bool placed() const { return m_placed; }
  bool ellipsisShown() const { return m_ellipsisShown; }
  // Where the ellipsis stands (x, width) while shown.
  std::pair<double, double> ellipsisFrame() const { return m_ellipsisFrame; }
  double textWidth(std::string_view text) const;
  double wordY() const;
  double lineHeight() const { return m_lineHeight; }

  // (overflow, strip x): centred when the words fit, else ending at the right inset.
  std::pair<bool, double> stripTarget() const;
  std::optional<double> firstVisibleX() const;

 private:
  void updateEllipsis(bool shown, bool reducedMotion, Changes& changes);
  void hideAtLeftEdge(bool overflow, bool reducedMotion, double target, Changes& changes);

  std::function<double(std::string_view)> m_rawWidth;
  double m_lineHeight;
  double m_width = 0;
  double m_height = 0;
  std::map<int, Slot> m_slots;
  double m_stripX = 0;
  bool m_placed = false;
  bool m_ellipsisShown = false;
  std::pair<double, double> m_ellipsisFrame{0, 0};
};

}  // namespace dorvu::ui
