/*
 * Speech tokens become a mel spectrogram in runFlow, and runVocoder turns that into audio samples.
 * The models take arrays of fixed bucket size, so real lengths are passed beside the data or
 * applied afterwards by cutting. The voice prompt goes in ahead of the new tokens and its frames
 * are still at the front of the flow's mel; runVocoder skips them. Both steps draw from the
 * caller's random generator, so the order of calls and draws decides the result for a given
 * generator state.
 */
#include "speech/tts/chatterbox/chatterbox_audio_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "speech/tts/chatterbox/chatterbox_constants.h"

namespace sonvexa::tts {

namespace {

constexpr int kMelChannels = 80;
constexpr int kEmbedding = 192;
// One unit below the single-precision value nearest to pi; phases and the fade use it.
constexpr float kPi = 3.1415925f;

Result<MultiArray> makeArray(const Shape& shape, DataType type) { return MultiArray::make(shape, type); }

}  // namespace

Result<MultiArray> ChatterboxAudioStage::runFlow(const std::vector<int>& speechTokens, ChatterboxRandom& rng) const {
  const int64_t prompt = static_cast<int64_t>(voice.promptTokens.size());
  const int64_t total = prompt + static_cast<int64_t>(speechTokens.size());
  // Every token stands for two mel frames, so 150 prompt tokens and 100 new ones need 500 frames
  // of the bucket.
  const int64_t bucket = melFrameBucket;
  // The synthesizers refuse longer generations first; this keeps the arrays safe regardless.
  if (total > tokenBucket || 2 * total > bucket || voice.promptFeat.cols != kMelChannels ||
      voice.promptFeat.rows > bucket || voice.embedding.size() != static_cast<size_t>(kEmbedding))
    return chatterboxFailure(ChatterboxError::ProcessingFailed, "flow input does not fit its bucket");

  auto tokens = makeArray({1, tokenBucket}, DataType::Int32);
  if (!tokens) return fail(tokens.error());
  int32_t* t = tokens->dataAs<int32_t>();
  std::copy(voice.promptTokens.begin(), voice.promptTokens.end(), t);
  for (size_t i = 0; i < speechTokens.size(); ++i)
    t[prompt + static_cast<int64_t>(i)] = static_cast<int32_t>(speechTokens[i]);

  auto tokenLen = makeArray({1}, DataType::Int32);
  if (!tokenLen) return fail(tokenLen.error());
  // This length covers prompt and new tokens together; prompt_len then tells how many of them,
  // from the front, belong to the prompt.
  tokenLen->dataAs<int32_t>()[0] = static_cast<int32_t>(total);
  auto promptLen = makeArray({1}, DataType::Int32);
  if (!promptLen) return fail(promptLen.error());
  promptLen->dataAs<int32_t>()[0] = static_cast<int32_t>(prompt);

  // Laid out frame by frame with 80 values each, unlike z below, which is channel by channel. The
  // check that cols is 80 is what allows one straight copy.
  auto promptFeat = makeArray({1, bucket, kMelChannels}, DataType::Float32);
  if (!promptFeat) return fail(promptFeat.error());
  std::copy(voice.promptFeat.values.begin(), voice.promptFeat.values.end(), promptFeat->dataAs<float>());

  auto embedding = makeArray({1, kEmbedding}, DataType::Float32);
  if (!embedding) return fail(embedding.error());
  std::copy(voice.embedding.begin(), voice.embedding.end(), embedding->dataAs<float>());

  // Noise only in the 2T frames the flow model fills; channel by channel, frame by frame.
  auto z = makeArray({1, kMelChannels, bucket}, DataType::Float32);
  if (!z) return fail(z.error());
  float* zp = z->dataAs<float>();
  for (int64_t c = 0; c < kMelChannels; ++c)
    for (int64_t j = 0; j < 2 * total; ++j) zp[c * bucket + j] = rng.normal();

  DictionaryFeatureProvider inputs;
  inputs.set("tokens", *tokens);
  inputs.set("token_len", *tokenLen);
  inputs.set("prompt_len", *promptLen);
  inputs.set("prompt_feat", *promptFeat);
  inputs.set("embedding", *embedding);
  inputs.set("z", *z);
  auto out = flow.predict(inputs);
  if (!out) return fail(out.error());
  const MultiArray* mel = out->multiArray("mel");
  if (!mel) return chatterboxFailure(ChatterboxError::ProcessingFailed, "flow output missing");
  return *mel;
}

Result<std::vector<float>> ChatterboxAudioStage::runVocoder(const MultiArray& flowMel, int frames,
                                                            ChatterboxRandom& rng) const {
  auto values = readMultiArray(flowMel);
  if (!values) return fail(values.error());
  const int64_t bucket = melFrameBucket;
  // Two frames per prompt token, matching runFlow: 150 prompt tokens put the first new frame at
  // index 300.
  const int64_t skip = 2 * static_cast<int64_t>(voice.promptTokens.size());
  // Never read past a row or the output: the model must give 80 rows of the bucket's frames,
  // and the prompt's frames plus the new ones must lie inside a row.
  if (frames < 0 || static_cast<int64_t>(values->size()) < kMelChannels * bucket || skip + frames > bucket)
    return chatterboxFailure(ChatterboxError::ProcessingFailed,
                             "flow output of " + std::to_string(values->size()) + " values cannot hold " +
                                 std::to_string(skip + frames) + " frames of 80 channels");

  auto mel = makeArray({1, kMelChannels, bucket}, DataType::Float32);
  if (!mel) return fail(mel.error());
  float* m = mel->dataAs<float>();
  // Rows are bucket frames apart, so the new frames are copied one channel at a time and moved to
  // the row's start. With a bucket of 1000 and a skip of 300, channel 1 is read from 1300 and
  // written at 1000.
  for (int64_t c = 0; c < kMelChannels; ++c)
    std::memcpy(m + c * bucket, values->data() + c * bucket + skip, static_cast<size_t>(frames) * sizeof(float));

  auto phase = makeArray({1, ChatterboxConstants::hiftHarmonics, 1}, DataType::Float32);
  if (!phase) return fail(phase.error());
  float* p = phase->dataAs<float>();
  p[0] = 0.0f;
  for (int i = 1; i < ChatterboxConstants::hiftHarmonics; ++i) {
    const float u = static_cast<float>(rng.uniform());
    // Maps a uniform draw to a phase around zero: 0.25 gives minus half pi and 0.5 gives 0. The
    // first harmonic stays at phase 0 and uses no draw.
    p[i] = (u + u) * kPi - kPi;
  }

  // Noise fills the whole bucket, not just the requested frames, so the number of draws here does
  // not depend on frames.
  const int64_t noiseLength = bucket * ChatterboxConstants::samplesPerMelFrame;
  auto noise = makeArray({1, ChatterboxConstants::hiftHarmonics, noiseLength}, DataType::Float32);
  if (!noise) return fail(noise.error());
  float* n = noise->dataAs<float>();
  const int64_t noiseCount = noise->count();
  for (int64_t i = 0; i < noiseCount; ++i) n[i] = rng.normal();

  DictionaryFeatureProvider inputs;
  inputs.set("mel", *mel);
  inputs.set("phase_vec", *phase);
  inputs.set("noise", *noise);
  auto out = vocoder.predict(inputs);
  if (!out) return fail(out.error());
  const MultiArray* audio = out->multiArray("audio");
  if (!audio) return chatterboxFailure(ChatterboxError::ProcessingFailed, "vocoder output missing");
  auto samples = readMultiArray(*audio);
  if (!samples) return fail(samples.error());
  // The input mel spans the whole bucket, so the audio is cut back to the length of the requested
  // frames.
  trim(*samples, static_cast<int64_t>(frames) * ChatterboxConstants::samplesPerMelFrame);
  return samples;
}

// Works in place. A negative limit counts as zero, and the bounds below also allow buffers shorter
// than two frames.
void ChatterboxAudioStage::trim(std::vector<float>& samples, int64_t maxSamples) {
  if (static_cast<int64_t>(samples.size()) > maxSamples)
    samples.resize(static_cast<size_t>(std::max<int64_t>(maxSamples, 0)));
  constexpr size_t kFrame = ChatterboxConstants::samplesPerMelFrame;
  // The vocoder's first frame clicks; silence it and raise the next frame with a half cosine.
  std::fill_n(samples.begin(), std::min(samples.size(), kFrame), 0.0f);
  for (size_t k = 0; k < kFrame && kFrame + k < samples.size(); ++k) {
    // The angle runs from pi down to 0, so the gain climbs from about 0 at k = 0 to 1 at k = 479
    // and joins the untouched samples without a step.
    const float angle = static_cast<float>(k) * kPi / -479.0f + kPi;
    samples[kFrame + k] *= 0.5f * (1.0f + std::cos(angle));
  }
}

}  // namespace sonvexa::tts
