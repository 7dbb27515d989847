#pragma once

#include <string>
#include <string_view>
#include <vector>

// The hello step's headline typing itself out: one user-perceived character (grapheme cluster)
// at a time, so a letter with a combining accent or an emoji made of several code points shows
// in one step. The text is always laid out whole; the characters not typed yet are transparent,
// so nothing around them moves.
namespace dorvu::ui {

struct TypingTimes {
  static constexpr double kLeadSeconds = 0.35;
  static constexpr double kPerCharacterSeconds = 0.055;
};

// How many characters show: `shown` while typing, every one when not animated.
size_t visibleCharacters(std::string_view text, bool animate, size_t shown);
// When character i (from 1) appears, in seconds after the headline came on screen; empty when
// nothing is to be typed (not animated, already typing, or an empty text).
std::vector<double> typingSchedule(std::string_view text, bool animate, size_t shown);

struct HeadlineSplit {
  std::string typed;
  std::string rest;
  friend bool operator==(const HeadlineSplit&, const HeadlineSplit&) = default;
};
HeadlineSplit splitHeadline(std::string_view text, size_t visible);

}  // namespace dorvu::ui
