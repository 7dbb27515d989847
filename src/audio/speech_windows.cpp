/*
 * Collects incoming chunks into a window while 20 ms frames are rated as speech or quiet against a
 * learnt noise floor. A gap in time, a long enough pause or the length limit closes the window
 * through cut(), which drops it if it holds too little speech.
 */
#include "audio/speech_windows.h"

#include <algorithm>
#include <cmath>

namespace dorvu::audio {

namespace {
constexpr size_t kFrame = 320;     // 20 ms
constexpr size_t kHistory = 1000;  // 20 s of frames
}  // namespace

std::vector<SpeechWindows::Window> SpeechWindows::feed(const std::vector<float>& chunk, double at) {
  std::vector<Window> out;
  if (!windowStart) {
    // A chunk that starts over 50 ms after the expected time closes the window: if the last one
    // ended at 11 s, one at 11.2 s starts afresh, one at 11.03 s is joined on.
    windowStart = at;
  } else if (at - next > 0.05) {
    if (auto w = cut()) out.push_back(std::move(*w));
    windowStart = at;
  }
  next = at + double(chunk.size()) / 16000.0;
  samples.insert(samples.end(), chunk.begin(), chunk.end());
  analyse(chunk, false);
  double d = double(samples.size()) / 16000.0;
  // 0.5 s of speech and 0.6 s of quiet make only 1.1 s, so the cut waits until 1.2 s.
  if (d >= 15 || (quietSamples && d >= 1.2 && double(*quietSamples) / 16000.0 >= 0.6)) {
    if (auto w = cut()) out.push_back(std::move(*w));
  }
  return out;
}

void SpeechWindows::analyse(const std::vector<float>& more, bool final) {
  pending.insert(pending.end(), more.begin(), more.end());
  size_t offset = 0;
  // Without final, a remainder under 320 samples stays in pending for the next chunk.
  while (pending.size() - offset >= kFrame || (final && pending.size() > offset)) {
    size_t c = std::min(kFrame, pending.size() - offset);
    double sum = 0;
    for (size_t i = 0; i < c; ++i) sum += double(pending[offset + i]) * pending[offset + i];
    offset += c;
    float meanSquare = float(sum / double(c));
    float rms = std::sqrt(meanSquare);
    float g = 0;
    // Maps -60 dB to 0 and -10 dB to 1: an rms of 0.1 is -20 dB and gives 0.8. Zero is kept from
    // the logarithm.
    if (meanSquare > 0) g = std::clamp((20.0f * std::log10(rms) + 60.0f) / 50.0f, 0.0f, 1.0f);
    level = std::max(g, level * 0.93f);
    history.push_back(rms);
    if (history.size() > kHistory) history.erase(history.begin(), history.end() - long(kHistory));
    if (rms >= 4 * noiseFloor()) {
      speechSamples += int64_t(c);
      quietSamples.reset();
    } else {
      quietSamples = quietSamples.value_or(0) + int64_t(c);
    }
  }
  pending.erase(pending.begin(), pending.begin() + long(offset));
}

float SpeechWindows::noiseFloor() const {
  if (history.empty()) return 0.0005f;
  std::vector<float> sorted = history;
  std::sort(sorted.begin(), sorted.end());
  // The tenth percentile: of 200 frames, the one at index 20.
  size_t index = std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.1));
  float v = sorted[index];
  // A noisy start must not raise the floor before 3 s of history exist.
  if (double(history.size()) * 320.0 / 16000.0 < 3) v = std::min(v, 0.005f);
  return std::max(v, 0.0005f);
}

std::optional<SpeechWindows::Window> SpeechWindows::cut() {
  std::optional<Window> result;
  // Twelve speech frames (0.24 s) are dropped, thirteen are kept. Either way the window is reset,
  // while history stays so that the floor carries over.
  if (windowStart && !samples.empty() && double(speechSamples) / 16000.0 >= 0.25)
    result = Window{samples, *windowStart};
  samples.clear();
  windowStart.reset();
  speechSamples = 0;
  quietSamples.reset();
  return result;
}

}  // namespace dorvu::audio
