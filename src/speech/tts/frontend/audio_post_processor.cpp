/*
 * Runs up to three recursive filters over the buffer, high-pass, high shelf and low-pass, each on
 * the output of the one before. Filter state lives in local variables, so a clip should be passed
 * whole: separate pieces would restart the filters. The sample rate must be above zero.
 */
#include "speech/tts/frontend/audio_post_processor.h"

#include <cmath>

namespace sonvexa::tts::AudioPostProcessor {

namespace {
constexpr float kTwoPi = 6.283185f;
}

void applyTtsPostProcessing(std::vector<float>& samples, float sampleRate, float deEssAmount, bool smoothing) {
  removeRumble(samples, sampleRate, 80.0f);
  if (deEssAmount < 0.0f) deEss(samples, sampleRate, 6000.0f, deEssAmount);
  if (smoothing) smoothHighFrequencies(samples, sampleRate, 10000.0f);
}

void removeRumble(std::vector<float>& samples, float sampleRate, float cutoffHz) {
  if (samples.size() < 2) return;
  const float rc = 1.0f / (kTwoPi * cutoffHz);
  const float dt = 1.0f / sampleRate;
  const float a = rc / (rc + dt);
  float previousInput = samples[0];
  float previousOutput = 0.0f;
  for (size_t i = 1; i < samples.size(); ++i) {
    const float x = samples[i];
    // Built on the change between raw inputs, so a constant offset fades to zero; previousInput
    // therefore keeps x, not the overwritten sample. For 80 Hz at 24,000 samples a second, a is
    // about 0.98.
    const float y = a * (previousOutput + x - previousInput);
    previousInput = x;
    samples[i] = y;
    previousOutput = y;
  }
}

void deEss(std::vector<float>& samples, float sampleRate, float cutoffHz, float reductionDb) {
  if (samples.size() < 3) return;
  // The shelf's full gain is A squared: -6 dB gives A of about 0.708 and a gain of about 0.5 at
  // the top, while the lowest frequencies keep gain 1.
  const float A = std::pow(10.0f, reductionDb / 40.0f);
  const float w0 = kTwoPi * cutoffHz / sampleRate;
  const float alpha = std::sin(w0) / 1.414f;
  const float c = std::cos(w0);
  const float k = 2.0f * std::sqrt(A) * alpha;
  float b0 = A * ((A + 1) + (A - 1) * c + k);
  float b1 = -2 * A * ((A - 1) + (A + 1) * c);
  float b2 = A * ((A + 1) + (A - 1) * c - k);
  const float a0 = (A + 1) - (A - 1) * c + k;
  float a1 = 2 * ((A - 1) - (A + 1) * c);
  float a2 = (A + 1) - (A - 1) * c - k;
  b0 /= a0;
  b1 /= a0;
  b2 /= a0;
  a1 /= a0;
  a2 /= a0;
  float z1 = 0.0f, z2 = 0.0f;
  for (float& x : samples) {
    const float in = x;
    const float y = b0 * in + z1;
    // Needs the old z2, so z1 is updated first.
    z1 = b1 * in - a1 * y + z2;
    z2 = b2 * in - a2 * y;
    x = y;
  }
}

void smoothHighFrequencies(std::vector<float>& samples, float sampleRate, float cutoffHz) {
  if (samples.size() < 2) return;
  const float rc = 1.0f / (kTwoPi * cutoffHz);
  const float dt = 1.0f / sampleRate;
  const float a = dt / (rc + dt);
  // Starting from the first sample instead of 0 avoids a ramp up from silence.
  float output = samples[0];
  for (size_t i = 1; i < samples.size(); ++i) {
    output = (1.0f - a) * output + a * samples[i];
    samples[i] = output;
  }
}

}  // namespace sonvexa::tts::AudioPostProcessor
