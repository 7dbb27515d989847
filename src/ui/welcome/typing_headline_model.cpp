/*
 * Works out how much of a headline shows, when each further character appears and where to cut the
 * text, counting in grapheme clusters throughout so that the answers agree.
 */
#include "ui/welcome/typing_headline_model.h"

#include "platform/unicode_text.h"

namespace dorvu::ui {

size_t visibleCharacters(std::string_view text, bool animate, size_t shown) {
  const size_t all = unicode::graphemeCount(text);
  return animate ? std::min(shown, all) : all;
}

std::vector<double> typingSchedule(std::string_view text, bool animate, size_t shown) {
  std::vector<double> at;
  if (!animate || shown > 0) return at;
  const size_t n = unicode::graphemeCount(text);
  // Three characters give 0.405, 0.46 and 0.515 seconds.
  for (size_t i = 1; i <= n; ++i)
    at.push_back(TypingTimes::kLeadSeconds + double(i) * TypingTimes::kPerCharacterSeconds);
  return at;
}

HeadlineSplit splitHeadline(std::string_view text, size_t visible) {
  const auto bounds = unicode::graphemeBoundaries(text);
  const size_t characters = bounds.empty() ? 0 : bounds.size() - 1;
  // The bounds hold one entry more than there are characters, so a `visible` past the end lands on
  // the last one and `rest` is empty.
  const size_t cut = bounds.empty() ? 0 : bounds[std::min(visible, characters)];
  return {std::string(text.substr(0, cut)), std::string(text.substr(cut))};
}

}  // namespace dorvu::ui
