/*
 * Times one attempt at copying a sentence and turns it into words per minute. Edits come in
 * through typedChanged(), which starts the clock, compares the text with the target and, on a
 * match, calls finish(); that either keeps the speed as the result or clears the attempt and
 * leaves an error. m_start stays set from the first key until a refusal or a retake, so it is
 * still set while a result is held. The static helpers format text or compare strings and do not
 * touch this state.
 */
#include "ui/stats/typing_speed_test.h"

#include <cmath>
#include <cstdio>

#include "platform/unicode_text.h"
#include "platform/interface_text.h"
#include "storage/stats_store.h"

namespace dorvu::ui {

const std::array<const char*, 5>& TypingSpeedTest::sentences() {
  static const std::array<const char*, 5> list = {
      "The quick brown fox jumps over the lazy dog near the old wooden fence.",
      "She poured a second cup of coffee and watched the rain trace paths down the window.",
      "A good plan today is better than a perfect plan you never finish tomorrow.",
      "The train arrived early so we sat on the platform and talked about nothing in particular.",
      "Learning to type without looking at your hands takes patience but pays off quickly.",
  };
  return list;
}

TypingSpeedTest::TypingSpeedTest(Services services) : m_s(std::move(services)) { retake(); }

void TypingSpeedTest::retake() {
  const size_t index = m_s.draw ? m_s.draw(sentences().size()) : 0;
  // A missing draw function and an index past the end both fall back to the first sentence.
  m_target = sentences()[index < sentences().size() ? index : 0];
  m_typed.clear();
  m_start.reset();
  m_elapsed = 0;
  m_result.reset();
  m_error.reset();
}

bool TypingSpeedTest::typedChanged(const std::string& text) {
  // The raw text is kept, while the match below uses the trimmed one, so a space after the last
  // full stop still finishes. Once there is a result, further edits change m_typed but cannot
  // finish a second time.
  m_typed = text;
  if (!m_start && !text.empty()) {
    m_error.reset();
    m_start = m_s.now();
  }
  // Emptying the field does not restart the attempt: its time counts from the first key.
  if (m_result || unicode::trimWhitespace(text) != m_target) return false;
  finish();
  return true;
}

void TypingSpeedTest::tick() {
  // m_start outlives a successful finish, so a tick after it would move the final time on: the
  // caller has to stop its timer by then.
  if (m_start) m_elapsed = std::chrono::duration<double>(m_s.now() - *m_start).count();
}

void TypingSpeedTest::finish() {
  if (!m_start) return;
  // Measured afresh, because m_elapsed is only as recent as the last tick.
  const double seconds = std::chrono::duration<double>(m_s.now() - *m_start).count();
  // If the count is 14 and the attempt took 21 seconds, the speed is 14 / (21 / 60) = 40 wpm.
  const double words = static_cast<double>(StatsStore::wordCount(m_target));
  // A pasted sentence finishes in no time: infinite or huge, and refused below.
  const double wpm = seconds > 0 ? words / (seconds / 60) : INFINITY;
  // Without a record function the attempt counts as refused.
  if (m_s.record && m_s.record(wpm)) {
    m_result = wpm;
    m_elapsed = seconds;
    return;
  }
  // m_target is left alone, so the same sentence is tried again. The error stays until the next
  // non-empty edit starts a new clock.
  m_error = kImplausible.str();
  m_typed.clear();
  m_start.reset();
  m_elapsed = 0;
}

std::string TypingSpeedTest::comparisonText(double wpm, InterfaceLocale locale) {
  // With an average of 40, 50 wpm gives 25 and reads as faster, 30 gives -25 and reads as 25%
  // slower, and 41 gives 2.5, which counts as average.
  const double percent = (wpm - kAverageTypistWPM) / kAverageTypistWPM * 100;
  const std::string average = wholeNumberText(kAverageTypistWPM, locale);
  if (std::fabs(percent) < 5)
    return i18nc("Typing speed test: comparison with the average typist",
                 // TRANSLATORS: %1 is the average typist's speed in words per minute.
                 "That's about average typing speed (~%1 wpm).", average);
  return percent > 0 ? i18nc("Typing speed test: comparison with the average typist",
                             // TRANSLATORS: %1 is a percentage without its sign, %2 the average typist's speed in
                             // words per minute.
                             "That's %1% faster than the average typist (~%2 wpm).",
                             wholeNumberText(std::fabs(percent), locale), average)
                     : i18nc("Typing speed test: comparison with the average typist",
                             // TRANSLATORS: %1 is a percentage without its sign, %2 the average typist's speed in
                             // words per minute.
                             "That's %1% slower than the average typist (~%2 wpm).",
                             wholeNumberText(std::fabs(percent), locale), average);
}

std::string TypingSpeedTest::elapsedText(double seconds, InterfaceLocale locale) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", seconds);
  std::string text = buffer;
  // 12.34 becomes "12.3s", and "12,3s" in Swedish.
  if (locale == InterfaceLocale::SwedishSE)
    for (char& c : text)
      if (c == '.') c = ',';
  return text + "s";
}

std::vector<TypingSpeedTest::Piece> TypingSpeedTest::sentencePieces(const std::string& target,
                                                                    const std::string& typed) {
  // The boundaries hold each character's start plus the end of the text, so 3 characters give 4
  // entries. An empty text must still give one entry, or the subtraction below would wrap round.
  const auto t = unicode::graphemeBoundaries(target);
  const auto u = unicode::graphemeBoundaries(typed);
  const size_t targetCount = t.size() - 1, typedCount = u.size() - 1;
  std::vector<Piece> out;
  for (size_t i = 0; i < targetCount; ++i) {
    const std::string mine = target.substr(t[i], t[i + 1] - t[i]);
    Mark mark = Mark::Pending;
    // Characters are compared by position, with no realignment: "ct" typed against "cat" gives c
    // right, a wrong and t pending.
    if (i < typedCount) mark = typed.compare(u[i], u[i + 1] - u[i], mine) == 0 ? Mark::Right : Mark::Wrong;
    // Runs of one mark go together: fewer pieces to draw, the same picture.
    if (!out.empty() && out.back().mark == mark) out.back().text += mine;
    else out.push_back({mine, mark});
  }
  if (typedCount > targetCount) out.push_back({typed.substr(u[targetCount]), Mark::Wrong});
  return out;
}

}  // namespace dorvu::ui
