/*
 * Looks at the pause after each number word in short overlapping windows and marks the word once
 * enough of them sound like noise. The text version pairs its words with the spans, lets the timed
 * version do the work and joins the words again.
 */
#include "engines/percent_signs.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "engines/frozen_words.h"
#include "storage/transcript_words.h"

namespace dorvu::engines {

namespace {

// A shorter gap is not examined at all.
constexpr double kMinPauseSeconds = 0.12;
constexpr double kWindowSeconds = 0.02;
constexpr double kStepSeconds = 0.01;
// The windows need not be neighbours. Three in a row at 0.01 s steps span 0.04 s.
constexpr int kMinHissWindows = 3;
// Keeps a very quiet word from lowering the threshold so far that faint background counts as hiss.
constexpr double kReferenceFloor = 0.003;

// An empty word gives 0, which is neither numeric nor upper case to the callers.
UChar32 firstCharacter(const std::string& word) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(word);
  return u.length() > 0 ? u.char32At(0) : 0;
}

// Any numeric character, not only ASCII digits: "٣٠" or "½" after a number is a second number.
bool isNumeric(UChar32 c) { return c != 0 && (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0; }

// Sample indices of [from, to) seconds, cut to whole samples and kept inside the buffer.
std::pair<std::size_t, std::size_t> sampleRange(double from, double to, double rate, std::size_t count) {
  auto index = [&](double t) {
    // Written as a negation so that NaN ends up at 0 along with negative times; neither may reach
    // the cast to an unsigned type.
    if (!(t * rate > 0)) return std::size_t{0};
    const double at = std::floor(t * rate);
    return at >= static_cast<double>(count) ? count : static_cast<std::size_t>(at);
  };
  const std::size_t a = index(from), b = index(to);
  // A range that ends before it starts becomes empty instead of reversed.
  return {a, std::max(a, b)};
}

double rms(const std::vector<float>& s, std::size_t from, std::size_t to) {
  if (to <= from) return 0;
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

// A hiss is noise: loud enough against the word and changing sign in more than a quarter of
// its samples, which a voiced sound or a hum never does.
bool hissFollows(const std::vector<float>& samples, double rate, const TimedWord& word, double pauseEnd) {
  if (pauseEnd - word.end < kMinPauseSeconds) return false;
  const auto [ws, we] = sampleRange(word.start, word.end, rate, samples.size());
  // The threshold is a tenth of the word's own loudness: 0.2 gives 0.02, while 0.01 would give
  // 0.001 and is raised to 0.003.
  const double reference = std::max(rms(samples, ws, we) / 10, kReferenceFloor);
  const auto [ps, pe] = sampleRange(word.end, pauseEnd, rate, samples.size());
  const auto window = static_cast<std::size_t>(std::llround(kWindowSeconds * rate));
  // At least one sample, or the loop below would never advance at a very low rate.
  const auto step = std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(kStepSeconds * rate)));
  if (window < 2) return false;
  int hiss = 0;
  for (std::size_t at = ps; at + window <= pe; at += step) {
    if (rms(samples, at, at + window) < reference) continue;
    std::size_t changes = 0;
    for (std::size_t i = at + 1; i < at + window; ++i)
      if ((samples[i - 1] < 0) != (samples[i] < 0)) ++changes;
    // At 16 kHz a window holds 320 samples, so it takes at least 81 sign changes to count.
    if (changes * 4 > window && ++hiss >= kMinHissWindows) return true;
  }
  return false;
}

}  // namespace

bool percentPassApplies(const std::string& modelId, const std::string& language) {
  return modelId == "revovuvavo" && language == "sv";
}

std::vector<TimedWord> appendPercentSigns(std::vector<TimedWord> words, const std::vector<float>& samples,
                                          double sampleRate) {
  // Also turns away NaN, before the rate is used as a divisor.
  if (!(sampleRate > 0)) return words;
  const double total = static_cast<double>(samples.size()) / sampleRate;
  for (std::size_t i = 0; i < words.size(); ++i) {
    TimedWord& word = words[i];
    const TimedWord* next = i + 1 < words.size() ? &words[i + 1] : nullptr;
    if (!looksLikeNumber(word.text)) continue;
    if (next && isNumeric(firstCharacter(next->text))) continue;
    // After the last word the pause runs to the end of the samples.
    const double pauseEnd = next ? next->start : total;
    if (!hissFollows(samples, sampleRate, word, pauseEnd)) continue;
    word.text += next && u_isupper(firstCharacter(next->text)) ? "%." : "%";
    // The number reaches over its spoken sign, also at the end of the recording.
    word.end = std::max(word.end, pauseEnd - 0.02);
  }
  return words;
}

std::string appendPercentSigns(const std::string& text, const std::vector<std::pair<double, double>>& spans,
                               const std::vector<float>& samples, double sampleRate) {
  const auto pieces = TranscriptWords::splitWords(text);
  if (pieces.empty() || pieces.size() != spans.size()) return text;
  std::vector<TimedWord> words;
  for (std::size_t i = 0; i < pieces.size(); ++i) words.push_back({pieces[i], spans[i].first, spans[i].second, {}});
  // The list is passed by value, so the original stays unmarked for the comparison that follows.
  const auto marked = appendPercentSigns(words, samples, sampleRate);
  // Returning the given text keeps its own spacing, which the joining below would reduce to single
  // spaces.
  if (marked == words) return text;
  std::string out;
  for (const auto& w : marked) {
    if (!out.empty()) out += ' ';
    out += w.text;
  }
  return out;
}

}  // namespace dorvu::engines
