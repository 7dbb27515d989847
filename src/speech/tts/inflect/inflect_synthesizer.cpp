/*
 * Runs the two-model synthesis of one chunk and does the arithmetic between the models on the
 * host. synthesize pads the ids to the encoder's fixed length, reads the prior and log-durations
 * back, and turns the latter into whole frame counts. Their sum picks the bucket, sampleLatent
 * fills that bucket's latent, and the decoded audio is trimmed to the real frames before
 * fadeAndClip. The object holds no state that changes between calls; the noise generator is
 * created anew from the seed for each latent.
 */
#include "speech/tts/inflect/inflect_synthesizer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "speech/foundation/ml/float16.h"

namespace sonvexa::tts {

namespace {

// 2π rounded down by one unit in the last place of a 32-bit float.
const float kTwoPi = std::bit_cast<float>(uint32_t{0x40C90FDA});

// Uses the default stream precision of six significant digits, which is enough for the error
// messages it serves.
std::string formatFloat(float v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

}  // namespace

// Seed 0 would start the generator at a state of all zero bits; it stands for the golden gamma.
InflectNoise::InflectNoise(uint64_t seed) : m_rng{seed == 0 ? kInflectZeroSeed : seed} {}

// Shifting right by 40 leaves 24 bits, 0 to 16777215, so the result runs from 2^-24 up to exactly
// 1. A float holds each of these integers exactly, so the conversion does not round.
float InflectNoise::uniform() {
  // The top 24 bits plus one: never 0, so the logarithm below stays finite.
  return static_cast<float>((m_rng.next() >> 40) + 1) / 16777216.0f;
}

// One pair of uniforms yields two normal values: the cosine one is returned at once and the sine
// one is kept for the following call. The output therefore depends on how many values were drawn
// before.
float InflectNoise::next() {
  if (m_hasWaiting) {
    m_hasWaiting = false;
    return m_waiting;
  }
  // Separate statements fix the order of the two draws; exchanging them would change the noise
  // that a given seed produces.
  const float u1 = uniform();
  const float u2 = uniform();
  // u1 = 1 gives a radius of 0, and the smallest u1, 2^-24, gives about 5.77, which bounds the
  // size of the noise.
  const float r = std::sqrt(-2.0f * std::log(u1));
  const float angle = u2 * kTwoPi;
  m_waiting = r * std::sin(angle);
  m_hasWaiting = true;
  return r * std::cos(angle);
}

InflectSynthesizer::InflectSynthesizer(std::shared_ptr<InflectModelStore> store, InflectVariant variant)
    : m_store(std::move(store)), m_variant(variant) {}

// Only the first `tokens` values are used, so the padded positions of the encoder output add no
// frames. For example, logw 1.5 at speed 2 gives exp(1.5) = 4.48, halved to 2.24 and rounded up to
// 3 frames.
Result<std::vector<int64_t>> InflectSynthesizer::durations(const std::vector<float>& logw, size_t tokens, float speed) {
  // A speed of 0 would make every duration infinite, a negative one every duration 0.
  if (!std::isfinite(speed) || !(speed > 0.0f))
    return fail(
        InflectErrors::inputProcessingFailed("speed must be a finite number above 0 (got " + formatFloat(speed) + ")"));
  if (logw.size() < tokens)
    return fail(InflectErrors::predictionFailed("output 'logw' holds " + std::to_string(logw.size()) + " values for " +
                                                std::to_string(tokens) + " tokens"));
  const float reciprocal = 1.0f / speed;
  std::vector<int64_t> out(tokens, 0);
  int64_t total = 0;
  for (size_t t = 0; t < tokens; ++t) {
    // Rounding up gives even a very short token one frame; it gets none only when the product
    // underflows to 0. A NaN or too large logw is caught by the test that follows.
    const float d = std::ceil(reciprocal * std::exp(logw[t]));
    // Beyond 2^62 frames no sum is meaningful; the bound also keeps the conversion defined.
    if (!std::isfinite(d) || d >= 4.611686e18f)
      return fail(InflectErrors::inputProcessingFailed("predicted duration of token " + std::to_string(t) +
                                                       " is out of range (" + formatFloat(d) + " frames)"));
    const int64_t frames = d < 0.0f ? 0 : static_cast<int64_t>(d);
    // The total itself is not returned. Checking it here lets synthesize add the same counts again
    // without an overflow test.
    if (__builtin_add_overflow(total, frames, &total))
      return fail(InflectErrors::inputProcessingFailed("predicted total duration is out of range"));
    out[t] = frames;
  }
  return out;
}

// Both layouts are channel-major, but with different strides: 512 for the priors and `bucket` for
// the latent. Channel 2 of token 5 is read at 2 * 512 + 5 = 1029, and channel 2 of frame 10 in a
// 256 bucket is written at 2 * 256 + 10 = 522. The priors must reach the last channel at the last
// token, which synthesize checks beforehand.
std::vector<float> InflectSynthesizer::sampleLatent(const std::vector<float>& meanPrior,
                                                    const std::vector<float>& logScalePrior,
                                                    const std::vector<int64_t>& durations, int channels, int bucket,
                                                    float noiseScale, uint64_t seed) {
  const size_t positions = InflectConstants::encoderTokens;
  std::vector<float> latent(static_cast<size_t>(channels) * static_cast<size_t>(bucket), 0.0f);
  InflectNoise noise(seed);
  size_t frame = 0;
  for (size_t t = 0; t < durations.size(); ++t) {
    // Durations {2, 0, 3} take frames 0 and 1 from token 0 and frames 2 to 4 from token 2; later
    // frames stay 0. The bound on `frame` drops whatever does not fit in the bucket.
    for (int64_t i = 0; i < durations[t] && frame < static_cast<size_t>(bucket); ++i, ++frame) {
      // Channels form the inner loop, so noise is used up frame by frame. A seed thus gives a
      // frame the same noise whatever the bucket size; swapping the loops would change the audio
      // of every seed.
      for (size_t k = 0; k < static_cast<size_t>(channels); ++k) {
        const float v = noise.next();
        const size_t prior = k * positions + t;
        // The prior stores the logarithm of the spread, so exp turns it into a positive factor. A
        // noiseScale of 0 leaves the mean alone when that factor is finite.
        latent[k * static_cast<size_t>(bucket) + frame] =
            meanPrior[prior] + noiseScale * (v * std::exp(logScalePrior[prior]));
      }
    }
  }
  return latent;
}

void InflectSynthesizer::fadeAndClip(std::vector<float>& samples) {
  const size_t n = samples.size();
  // Half the length at most, so the two ramps never overlap. Six samples give a fade of 3 and
  // gains 0, 1/3, 2/3, 2/3, 1/3, 0. With fewer than two samples the fade is 0 and the loop, with
  // its division, is skipped.
  const size_t fade = std::min(n / 2, static_cast<size_t>(InflectConstants::edgeFadeSamples()));
  for (size_t j = 0; j < fade; ++j) {
    const float gain = static_cast<float>(j) / static_cast<float>(fade);
    samples[j] *= gain;
    samples[n - 1 - j] *= gain;
  }
  // fmax/fmin return the number when one side is NaN, so a NaN sample ends as -1.
  for (float& s : samples) s = std::fmin(std::fmax(s, -1.0f), 1.0f);
}

// Copies only as many values as both sides hold, so a size mismatch is not reported. synthesize
// passes vectors whose length equals the product of the shape.
Result<MultiArray> InflectSynthesizer::makeInt32Array(const std::vector<int32_t>& values, const Shape& shape) {
  auto array = MultiArray::make(shape, DataType::Int32);
  if (!array) return array;
  const size_t count = std::min(values.size(), static_cast<size_t>(array->count()));
  std::memcpy(array->data(), values.data(), count * sizeof(int32_t));
  return array;
}

Result<MultiArray> InflectSynthesizer::makeFloat32Array(const std::vector<float>& values, const Shape& shape) {
  auto array = MultiArray::make(shape, DataType::Float32);
  if (!array) return array;
  const size_t count = std::min(values.size(), static_cast<size_t>(array->count()));
  std::memcpy(array->data(), values.data(), count * sizeof(float));
  return array;
}

// Keeps the model's own message and detail but files the failure under the engine's
// predictionFailed.
Result<DictionaryFeatureProvider> InflectSynthesizer::runPrediction(const Model& model, const FeatureMap& inputs) {
  auto out = model.predict(DictionaryFeatureProvider(inputs));
  if (!out) return fail(InflectErrors::predictionFailed(out.error().message, out.error().detail));
  return out;
}

Result<std::vector<float>> InflectSynthesizer::readFloatOutput(const DictionaryFeatureProvider& outputs,
                                                               const std::string& name) {
  const MultiArray* array = outputs.multiArray(name);
  if (!array || array->isNull()) return fail(InflectErrors::predictionFailed("missing output '" + name + "'"));
  const size_t count = static_cast<size_t>(array->count());
  std::vector<float> out(count);
  if (!array->isContiguous()) {
    // A strided view is read element by element so nothing outside it is touched.
    if (array->dataType() == DataType::Int32)
      return fail(InflectErrors::predictionFailed("unsupported dtype for '" + name + "'"));
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(array->value(static_cast<int64_t>(i)));
    return out;
  }
  switch (array->dataType()) {
    case DataType::Float32: std::memcpy(out.data(), array->data(), count * sizeof(float)); break;
    case DataType::Float16: {
      const auto* half = array->dataAs<uint16_t>();
      for (size_t i = 0; i < count; ++i) {
        const float v = halfToFloat(half[i]);
        // Every NaN becomes the same quiet NaN, so its sign and payload do not depend on the
        // half-precision source.
        out[i] = std::isnan(v) ? std::bit_cast<float>(uint32_t{0x7FC00000}) : v;
      }
      break;
    }
    case DataType::Float64: {
      const auto* wide = array->dataAs<double>();
      for (size_t i = 0; i < count; ++i) out[i] = static_cast<float>(wide[i]);
      break;
    }
    default: return fail(InflectErrors::predictionFailed("unsupported dtype for '" + name + "'"));
  }
  return out;
}

Result<std::vector<float>> InflectSynthesizer::synthesize(const std::vector<int32_t>& tokenIds, float noiseScale,
                                                          float speed, uint64_t seed) const {
  const size_t n = tokenIds.size();
  constexpr size_t positions = InflectConstants::encoderTokens;
  if (n < 1 || n > positions)
    return fail(InflectErrors::inputProcessingFailed("token count " + std::to_string(n) + " out of range (1..." +
                                                     std::to_string(positions) + ")"));
  // durations makes the same test, but only after the encoder has run; testing here refuses a bad
  // speed before any model work.
  if (!std::isfinite(speed) || !(speed > 0.0f))
    return fail(
        InflectErrors::inputProcessingFailed("speed must be a finite number above 0 (got " + formatFloat(speed) + ")"));
  // The encoder input is always 512 positions long. Unused ones hold id 0, and the mask tells them
  // from real tokens: three ids give 1, 1, 1 and then zeros.
  std::vector<int32_t> tokens(positions, 0);
  std::copy(tokenIds.begin(), tokenIds.end(), tokens.begin());
  std::vector<float> mask(positions, 0.0f);
  std::fill_n(mask.begin(), n, 1.0f);

  // This local shared pointer keeps the encoder alive during the prediction, even if another
  // thread calls unload meanwhile.
  auto encoder = m_store->encoder();
  if (!encoder) return fail(encoder.error());
  auto tokensArray = makeInt32Array(tokens, {1, static_cast<int64_t>(positions)});
  if (!tokensArray) return fail(tokensArray.error());
  auto maskArray = makeFloat32Array(mask, {1, 1, static_cast<int64_t>(positions)});
  if (!maskArray) return fail(maskArray.error());
  auto encoded = runPrediction(**encoder, FeatureMap{{"tokens", *tokensArray}, {"x_mask", *maskArray}});
  if (!encoded) return fail(encoded.error());
  auto meanPrior = readFloatOutput(*encoded, "m_p");
  if (!meanPrior) return fail(meanPrior.error());
  auto logScalePrior = readFloatOutput(*encoded, "logs_p");
  if (!logScalePrior) return fail(logScalePrior.error());
  auto logw = readFloatOutput(*encoded, "logw");
  if (!logw) return fail(logw.error());

  const int channels = InflectConstants::interChannels(m_variant);
  // The latent reads the prior up to channel C - 1 at the last used position.
  const size_t needed = static_cast<size_t>(channels - 1) * positions + n;
  for (const auto& [name, values] : {std::pair{"m_p", &*meanPrior}, std::pair{"logs_p", &*logScalePrior}})
    if (values->size() < needed)
      return fail(InflectErrors::predictionFailed("output '" + std::string(name) + "' holds " +
                                                  std::to_string(values->size()) + " values, expected " +
                                                  std::to_string(static_cast<size_t>(channels) * positions)));

  auto frames = durations(*logw, n, speed);
  if (!frames) return fail(frames.error());
  int64_t total = 0;
  for (int64_t d : *frames) total += d;
  // Both limits are tested before the store is asked, so a refused chunk does not cause a bucket
  // to be loaded.
  if (total < 1) return fail(InflectErrors::inputProcessingFailed("predicted zero total duration"));
  if (total > InflectConstants::maxFrames)
    return fail(InflectErrors::durationOverflow(total, InflectConstants::maxFrames));

  auto bucket = m_store->synthesizer(total);
  if (!bucket) return fail(bucket.error());
  const int b = bucket->frames;
  std::vector<float> latent = sampleLatent(*meanPrior, *logScalePrior, *frames, channels, b, noiseScale, seed);
  std::vector<float> frameMask(static_cast<size_t>(b), 0.0f);
  // The chosen bucket has at least `total` frames, so the fill stays inside the mask.
  std::fill_n(frameMask.begin(), total, 1.0f);

  auto latentArray = makeFloat32Array(latent, {1, channels, b});
  if (!latentArray) return fail(latentArray.error());
  auto frameMaskArray = makeFloat32Array(frameMask, {1, 1, b});
  if (!frameMaskArray) return fail(frameMaskArray.error());
  auto decoded = runPrediction(*bucket->model, FeatureMap{{"z_p", *latentArray}, {"y_mask", *frameMaskArray}});
  if (!decoded) return fail(decoded.error());
  auto audio = readFloatOutput(*decoded, "audio");
  if (!audio) return fail(audio.error());

  // The bucket is usually longer than the speech, and the samples of its padding are cut off. 300
  // frames in the 384 bucket keep at most 300 * 256 = 76800 samples; a shorter output is left as
  // it is.
  const size_t used = static_cast<size_t>(total) * InflectConstants::hopLength;
  if (audio->size() > used) audio->resize(used);
  // Has to follow the trim, so that the closing ramp lands on the last samples kept and not on the
  // ones cut away.
  fadeAndClip(*audio);
  return std::move(*audio);
}

}  // namespace sonvexa::tts
