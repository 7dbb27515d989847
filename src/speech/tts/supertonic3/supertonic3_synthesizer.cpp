/*
 * Turns text into audio samples through four models run in sequence. The duration predictor sets
 * how long the speech lasts, and that length fixes the size of a random latent. The vector
 * estimator refines the latent step by step under the guidance of the text embedding and the voice
 * style, and the vocoder turns it into a waveform that is cut to the predicted duration. The
 * random source works either from a generator or from system bytes read in blocks. Tensors are
 * built through helpers that check the shape against the number of values.
 */
#include "speech/tts/supertonic3/supertonic3_synthesizer.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>

#include "speech/foundation/ml/float16.h"
#include "speech/tts/supertonic3/supertonic3_constants.h"

namespace sonvexa::tts {

namespace E = Supertonic3Errors;

namespace {

// getrandom() may return fewer bytes than asked or be interrupted by a signal, so the loop
// advances by what arrived and retries on EINTR.
void systemBytes(void* bytes, size_t count) {
  auto* out = static_cast<unsigned char*>(bytes);
  while (count > 0) {
    const ssize_t n = ::getrandom(out, count, 0);
    if (n > 0) {
      out += n;
      count -= static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // No getrandom (a very old kernel): the library's device source instead.
      std::random_device device;
      // Fills all that remains, which brings count to zero and ends the outer loop too.
      for (; count > 0; --count) *out++ = static_cast<unsigned char>(device());
    }
  }
}

}  // namespace

// An empty source is replaced by systemBytes, so m_source is set here in every case. That is what
// makes next() and uniform() read bytes instead of using the generator.
Supertonic3Random Supertonic3Random::fromSystem(Source source) {
  Supertonic3Random r;
  r.m_source = source ? std::move(source) : Source(systemBytes);
  return r;
}

// The buffered bytes are left behind on purpose: a copy that took them would repeat the original's
// coming draws. The generator's state is copied, so without a source both objects continue with
// the same sequence.
Supertonic3Random::Supertonic3Random(const Supertonic3Random& other)
    : m_generator(other.m_generator), m_source(other.m_source) {}

Supertonic3Random& Supertonic3Random::operator=(const Supertonic3Random& other) {
  if (this != &other) {
    m_generator = other.m_generator;
    m_source = other.m_source;
    // Dropping the buffer and its position together keeps m_used equal to the size, which makes
    // take() refill from the new source.
    m_bytes.clear();
    m_used = 0;
  }
  return *this;
}

// Serves bytes from a block and refills it when used up, to avoid a source call per draw. The test
// is made for each byte, so a draw may span two blocks: with 2 bytes left, a 3-byte draw takes the
// third from the next block.
void Supertonic3Random::take(unsigned char* out, size_t count) {
  constexpr size_t kBlock = 3072;  // 1,024 draws of 24 bits
  for (size_t i = 0; i < count; ++i) {
    if (m_used == m_bytes.size()) {
      m_bytes.resize(kBlock);
      m_source(m_bytes.data(), m_bytes.size());
      m_used = 0;
    }
    out[i] = m_bytes[m_used++];
  }
}

uint64_t Supertonic3Random::next() {
  if (!m_source) return m_generator.next();
  uint64_t bits = 0;
  take(reinterpret_cast<unsigned char*>(&bits), sizeof bits);
  return bits;
}

float Supertonic3Random::uniform() {
  // The top 24 of 64 bits are kept, as many as a float holds exactly. Scaling by 2^-24 gives
  // values from 0 up to but not including 1.
  if (!m_source) return static_cast<float>(next() >> 40) * (1.0f / 16777216.0f);
  // 24 bits of the system's source per draw.
  unsigned char b[3];
  take(b, sizeof b);
  const uint32_t bits = (static_cast<uint32_t>(b[0]) << 16) | (static_cast<uint32_t>(b[1]) << 8) | b[2];
  return static_cast<float>(bits) * (1.0f / 16777216.0f);
}

namespace Supertonic3MultiArray {

namespace {
// Multiplies the dimensions and returns -1 for a negative one or an overflow. An empty shape gives
// 1, and {2, 3, 4} gives 24.
int64_t product(const Shape& shape) {
  int64_t n = 1;
  for (int64_t d : shape) {
    // Dividing the limit by d finds the overflow before the multiplication, since signed overflow
    // is undefined.
    if (d < 0 || (d > 0 && n > std::numeric_limits<int64_t>::max() / d)) return -1;
    n *= d;
  }
  return n;
}

template <class T>
Result<MultiArray> make(const std::vector<T>& values, const Shape& shape, DataType type, const char* stage) {
  // The -1 from product() can never equal a vector's size, so bad shapes are refused by the same
  // comparison as a wrong count.
  const int64_t n = product(shape);
  if (n != static_cast<int64_t>(values.size()))
    return fail(E::invalidTensorShape(stage, std::to_string(n) + " (shape " + E::formatDims(shape) + ")",
                                      std::to_string(values.size())));
  auto array = MultiArray::make(shape, type);
  if (!array) return fail(array.error());
  // The copy is raw bytes, so T must have the width of the data type; the two wrappers below pair
  // them. The guard avoids memcpy with a null pointer, which an empty vector may return.
  if (!values.empty()) std::memcpy(array->data(), values.data(), values.size() * sizeof(T));
  return std::move(*array);
}
}  // namespace

Result<MultiArray> makeFloat32(const std::vector<float>& values, const Shape& shape) {
  return make(values, shape, DataType::Float32, "makeFloat32");
}

Result<MultiArray> makeInt32(const std::vector<int32_t>& values, const Shape& shape) {
  return make(values, shape, DataType::Int32, "makeInt32");
}

std::vector<float> extractFloats(const MultiArray& array) { return floatValues(array); }

}  // namespace Supertonic3MultiArray

namespace {

namespace MA = Supertonic3MultiArray;

// Wraps any failure again so that the message carries both the wanted shape and the number of
// values supplied.
Result<MultiArray> makeTensor(const std::vector<float>& values, const Shape& shape) {
  auto a = MA::makeFloat32(values, shape);
  if (!a)
    return fail(E::invalidTensorShape("tensor", E::formatDims(shape),
                                      "len=" + std::to_string(values.size()) + " (" + a.error().message + ")"));
  return a;
}

Result<MultiArray> makeTensor(const std::vector<int32_t>& values, const Shape& shape) {
  auto a = MA::makeInt32(values, shape);
  if (!a)
    return fail(E::invalidTensorShape("tensor", E::formatDims(shape),
                                      "len=" + std::to_string(values.size()) + " (" + a.error().message + ")"));
  return a;
}

// Adds the stage name to a prediction error, so the caller can tell which of the four models
// failed.
Result<DictionaryFeatureProvider> runModel(const std::string& stage, const Model& model, FeatureMap inputs) {
  DictionaryFeatureProvider provider(std::move(inputs));
  auto out = model.predict(provider);
  if (!out) return fail(E::inferenceFailed(stage, out.error().message));
  return out;
}

Result<MultiArray> output(const DictionaryFeatureProvider& out, const std::string& stage, const std::string& name) {
  const MultiArray* a = out.multiArray(name);
  if (!a) return fail(E::inferenceFailed(stage, "missing '" + name + "' output"));
  return *a;
}

// Brings an estimator output back to the float32 layout that the next step takes as input. The
// shape must have three dimensions. Only the element count has to match, so an output with the
// same values under another shape is accepted and rebuilt.
Result<MultiArray> conformLatent(const MultiArray& latent, const Shape& shape) {
  const int64_t expected = shape[0] * shape[1] * shape[2];
  if (latent.count() != expected)
    return fail(
        E::invalidTensorShape("vector_estimator", E::formatDims(shape), "count=" + std::to_string(latent.count())));
  if (latent.shape() == shape && latent.dataType() == DataType::Float32 && latent.isContiguous()) return latent;
  return MA::makeFloat32(MA::extractFloats(latent), shape);
}

Shape styleShape(const std::vector<int64_t>& dims) {
  Shape shape{1};
  // The leading dimension is replaced by a batch of 1 and the rest are kept: {4, 50, 256} becomes
  // {1, 50, 256}. makeTensor() then refuses the style if its value count does not fit.
  if (!dims.empty()) shape.insert(shape.end(), dims.begin() + 1, dims.end());
  return shape;
}

}  // namespace

Result<int64_t> Supertonic3Synthesizer::latentFrames(float seconds, const Supertonic3Config& config) {
  const float samples = seconds * static_cast<float>(config.ae.sampleRate);
  // Rejected before the cast, because converting NaN, infinity or an out-of-range float to an
  // integer is undefined.
  if (!std::isfinite(samples) || samples < 0.0f || samples >= 2147483648.0f)
    return fail(E::inferenceFailed("duration_predictor",
                                   "duration " + std::to_string(seconds) + " s has no valid sample count"));
  const int64_t wavLen = static_cast<int64_t>(samples);
  const int64_t frame = config.ae.baseChunkSize * config.ttl.chunkCompressFactor;
  // Rounds up so that the last partial frame is covered. With 100 samples per frame, 250 samples
  // give (250 + 99) / 100 = 3 frames.
  return wavLen > 0 ? (wavLen + frame - 1) / frame : 0;
}

// One row per item, with 1 for its own frames and 0 after them: lengths 2 and 3 at length 3 give 1
// 1 0, 1 1 1.
std::vector<float> Supertonic3Synthesizer::latentMask(const std::vector<int64_t>& lengths, int64_t length) {
  std::vector<float> mask;
  mask.reserve(lengths.size() * static_cast<size_t>(length));
  for (int64_t n : lengths)
    for (int64_t f = 0; f < length; ++f) mask.push_back(f < n ? 1.0f : 0.0f);
  return mask;
}

// Draws Gaussian noise laid out as batch, channel, frame, sized for the longest item, then clears
// the frames past each item's own length.
Result<Supertonic3NoisyLatent> Supertonic3Synthesizer::sampleNoisyLatent(const std::vector<float>& durations,
                                                                         const Supertonic3Config& config,
                                                                         Supertonic3Random& random) {
  float longest = 0.0f;
  std::vector<int64_t> lengths;
  for (float d : durations) {
    auto frames = latentFrames(d, config);
    if (!frames) return fail(frames.error());
    lengths.push_back(*frames);
    longest = std::max(longest, d);
  }
  auto longestFrames = latentFrames(durations.empty() ? 0.0f : longest, config);
  if (!longestFrames) return fail(longestFrames.error());
  Supertonic3NoisyLatent latent;
  latent.length = *longestFrames;
  latent.channels = config.ttl.chunkCompressFactor * config.ttl.latentDim;
  latent.batch = static_cast<int64_t>(durations.size());
  const float twoPi = 2.0f * std::numbers::pi_v<float>;
  latent.noise.resize(static_cast<size_t>(latent.batch * latent.channels * latent.length));
  for (float& v : latent.noise) {
    // Box-Muller turns two uniform draws into one normal value. The floor keeps log() away from
    // zero and limits the result to about 4.3 in size. The draws are separate statements so that
    // their order is fixed and a given generator state gives the same noise.
    const float u1 = std::max(random.uniform(), 0.0001f);
    const float u2 = random.uniform();
    v = std::cos(twoPi * u2) * std::sqrt(-2.0f * std::log(u1));
  }
  latent.mask = latentMask(lengths, latent.length);
  // Cleared after all values are drawn, so the number of draws depends on the latent's size and
  // not on the individual lengths.
  for (int64_t b = 0; b < latent.batch; ++b)
    for (int64_t c = 0; c < latent.channels; ++c)
      for (int64_t f = lengths[static_cast<size_t>(b)]; f < latent.length; ++f)
        latent.noise[static_cast<size_t>((b * latent.channels + c) * latent.length + f)] = 0.0f;
  return latent;
}

// Speaks one text per call. The store's models must already be loaded, as nothing here loads them
// apart from a bucket of the vector estimator.
Result<Supertonic3Synthesizer::Output> Supertonic3Synthesizer::synthesize(const std::string& text,
                                                                          const std::string& language,
                                                                          const Supertonic3VoiceStyle& style,
                                                                          int totalSteps, float speed,
                                                                          Supertonic3Random& random) const {
  if (!store) return fail(E::notInitialized());
  if (totalSteps < 0)
    return fail(E::invalidArgument("totalSteps must be zero or more, got " + std::to_string(totalSteps)));
  auto encoded = processor.encode({text}, {language});
  if (!encoded) return fail(encoded.error());
  if (encoded->textIds.empty() || encoded->textMask.empty() || encoded->textMask[0].empty())
    return fail(E::emptyText());

  const auto& ids64 = encoded->textIds[0];
  std::vector<int32_t> ids(ids64.size());
  // The model input is 32-bit, so ids outside that range are clamped to its ends instead of
  // wrapping round to another id.
  std::transform(ids64.begin(), ids64.end(), ids.begin(), [](int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  });
  const int64_t t = static_cast<int64_t>(ids.size());
  auto textIds = makeTensor(ids, {1, t});
  if (!textIds) return fail(textIds.error());
  auto textMask = makeTensor(encoded->textMask[0][0], {1, 1, static_cast<int64_t>(encoded->textMask[0][0].size())});
  if (!textMask) return fail(textMask.error());
  auto styleTtl = makeTensor(style.ttlValues, styleShape(style.ttlDims));
  if (!styleTtl) return fail(styleTtl.error());
  auto styleDp = makeTensor(style.dpValues, styleShape(style.dpDims));
  if (!styleDp) return fail(styleDp.error());

  auto dp = store->durationPredictor();
  if (!dp) return fail(dp.error());
  auto dpOut =
      runModel("duration_predictor", **dp, {{"text_ids", *textIds}, {"text_mask", *textMask}, {"style_dp", *styleDp}});
  if (!dpOut) return fail(dpOut.error());
  auto durationArray = output(*dpOut, "duration_predictor", "duration");
  if (!durationArray) return fail(durationArray.error());
  std::vector<float> durations = MA::extractFloats(*durationArray);
  // Speed divides the duration, so 2 s at speed 1.25 becomes 1.6 s. Both floors of 0.05 matter:
  // the first prevents division by zero or a negative speed, the second keeps the duration
  // positive.
  const float divisor = std::max(speed, 0.05f);
  for (float& d : durations) d = std::max(d / divisor, 0.05f);

  auto te = store->textEncoder();
  if (!te) return fail(te.error());
  auto teOut =
      runModel("text_encoder", **te, {{"text_ids", *textIds}, {"text_mask", *textMask}, {"style_ttl", *styleTtl}});
  if (!teOut) return fail(teOut.error());
  auto textEmb = output(*teOut, "text_encoder", "text_emb");
  if (!textEmb) return fail(textEmb.error());

  // One copy serves the whole call, so the latent's length and the final cut use the same sample
  // rate.
  const Supertonic3Config config = store->config();
  auto noisy = sampleNoisyLatent(durations, config, random);
  if (!noisy) return fail(noisy.error());
  const int64_t b = noisy->batch, c = noisy->channels, l = noisy->length;

  auto ve = store->vectorEstimator(l);
  if (!ve) return fail(ve.error());
  // p is the length the estimator works at and l the length the speech needs; they differ only
  // when a bucket is wider.
  const int64_t p = std::max(ve->paddedLength, l);
  std::vector<float> latentValues = std::move(noisy->noise), maskValues = std::move(noisy->mask);
  if (p > l) {
    // One text per call: widen its rows to the bucket, the padding masked out.
    std::vector<float> wide(static_cast<size_t>(b * c * p), 0.0f);
    // Rows must move one by one because the stride changes. With l = 5 and p = 8, row 1 is read
    // from offset 5 and written at offset 8.
    for (int64_t row = 0; row < b * c; ++row) std::copy_n(latentValues.begin() + row * l, l, wide.begin() + row * p);
    latentValues = std::move(wide);
    std::vector<float> wideMask(static_cast<size_t>(b * p), 0.0f);
    for (int64_t item = 0; item < b; ++item) std::copy_n(maskValues.begin() + item * l, l, wideMask.begin() + item * p);
    maskValues = std::move(wideMask);
  }
  auto latent = makeTensor(latentValues, {b, c, p});
  if (!latent) return fail(latent.error());
  auto latentMask = makeTensor(maskValues, {b, 1, p});
  if (!latentMask) return fail(latentMask.error());

  MultiArray current = std::move(*latent);
  auto totalStep = makeTensor(std::vector<float>{static_cast<float>(totalSteps)}, {1});
  if (!totalStep) return fail(totalStep.error());
  // Each output is the next step's input, while the text, style and masks stay fixed. current_step
  // runs from 0 to totalSteps - 1; with zero steps the noise goes to the vocoder as it is.
  for (int step = 0; step < totalSteps; ++step) {
    auto currentStep = makeTensor(std::vector<float>{static_cast<float>(step)}, {1});
    if (!currentStep) return fail(currentStep.error());
    auto veOut = runModel("vector_estimator", *ve->model,
                          {{"noisy_latent", current},
                           {"text_emb", *textEmb},
                           {"style_ttl", *styleTtl},
                           {"latent_mask", *latentMask},
                           {"text_mask", *textMask},
                           {"current_step", *currentStep},
                           {"total_step", *totalStep}});
    if (!veOut) return fail(veOut.error());
    auto denoised = output(*veOut, "vector_estimator", "denoised_latent");
    if (!denoised) return fail(denoised.error());
    auto next = conformLatent(*denoised, {b, c, p});
    if (!next) return fail(next.error());
    current = std::move(*next);
  }

  // Undoes the widening, so the vocoder receives only the l real frames and makes no audio from
  // the padding.
  if (p > l) {
    const std::vector<float> all = MA::extractFloats(current);
    std::vector<float> cut(static_cast<size_t>(b * c * l));
    for (int64_t row = 0; row < b * c; ++row) std::copy_n(all.begin() + row * p, l, cut.begin() + row * l);
    auto trimmed = makeTensor(cut, {b, c, l});
    if (!trimmed) return fail(trimmed.error());
    current = std::move(*trimmed);
  }

  auto vocoder = store->vocoder();
  if (!vocoder) return fail(vocoder.error());
  auto vocOut = runModel("vocoder", **vocoder, {{"latent", current}});
  if (!vocOut) return fail(vocOut.error());
  auto wav = output(*vocOut, "vocoder", "wav");
  if (!wav) return fail(wav.error());
  std::vector<float> samples = MA::extractFloats(*wav);

  const float duration = durations.empty() ? 0.0f : durations[0];
  const float wanted = duration * static_cast<float>(config.ae.sampleRate);
  // Whole frames usually hold more samples than the duration needs, so the surplus is cut. Taking
  // the minimum means the resize never lengthens the audio with silence.
  const int64_t n = std::min<int64_t>(static_cast<int64_t>(samples.size()), static_cast<int64_t>(wanted));
  if (n >= 1) samples.resize(static_cast<size_t>(n));
  // The reported duration is the predicted one after speed and floor, not one computed from the
  // sample count.
  return Output{std::move(samples), duration};
}

}  // namespace sonvexa::tts
