#pragma once
// Clean-up of synthesized speech in place: rumble removal, an optional de-esser and optional
// smoothing of the top of the spectrum. Mono samples at any rate; no state between calls.
#include <vector>

namespace sonvexa::tts::AudioPostProcessor {

// 80 Hz high-pass always; a 6 kHz high-shelf of `deEssAmount` dB when it is below 0; a 10 kHz
// low-pass when `smoothing` is on.
void applyTtsPostProcessing(std::vector<float>& samples, float sampleRate, float deEssAmount, bool smoothing);
void removeRumble(std::vector<float>& samples, float sampleRate, float cutoffHz);
void deEss(std::vector<float>& samples, float sampleRate, float cutoffHz, float reductionDb);
void smoothHighFrequencies(std::vector<float>& samples, float sampleRate, float cutoffHz);

}  // namespace sonvexa::tts::AudioPostProcessor
