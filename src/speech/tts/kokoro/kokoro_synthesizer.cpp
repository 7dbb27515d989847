/*
 * Turns phoneme ids, two 128-value style vectors and a speed into audio samples by running seven
 * models one after another. Each stage reads arrays copied out of earlier stages' outputs and
 * converted to the number type it is fed, so the stage order follows from the data and cannot be
 * rearranged freely. Between the second and third stages the host rounds and limits the predicted
 * durations itself, because their sum is the frame count held against the cap. Nothing is kept
 * between calls: the models come from the given store, and every intermediate array lives in the
 * call. The first error ends the run, and a stop request is noticed only between stages.
 */
#include "speech/tts/kokoro/kokoro_synthesizer.h"

#include <chrono>
#include <cmath>
#include <cstring>

#include "speech/foundation/ml/float16.h"

namespace sonvexa::tts {

namespace {

// Added to each makeAligned request, so even a shape with a zero extent asks for a non-empty
// block.
constexpr size_t kSlackBytes = 16384;

Unexpected cancelled() { return fail(KokoroCancellation::Cancelled, "Kokoro synthesis was cancelled"); }

std::string shapeText(const Shape& shape) {
  std::string s = "[";
  for (size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + "]";
}

// Only the predict call is timed, not the model lookup or the array conversions around it. The
// elapsed time is written before the result is checked, so a failed stage sets it too. The model's
// own error is wrapped so that the message names the stage.
Result<DictionaryFeatureProvider> runStage(KokoroStage stage, const Model& model, FeatureMap inputs,
                                           double& elapsedMs) {
  DictionaryFeatureProvider provider(std::move(inputs));
  const auto start = std::chrono::steady_clock::now();
  auto out = model.predict(provider);
  elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!out) return fail(KokoroErrors::predictionFailed(std::string(KokoroStages::rawValue(stage)), out.error()));
  return out;
}

// Treats an absent output and a null array alike: both become unexpectedOutputShape naming the
// output, so later code can use the array without checking again.
Result<MultiArray> outputArray(const DictionaryFeatureProvider& outputs, const std::string& name, KokoroStage stage) {
  const MultiArray* a = outputs.multiArray(name);
  if (!a || a->isNull())
    return fail(KokoroErrors::unexpectedOutputShape(std::string(KokoroStages::rawValue(stage)),
                                                    "an array for '" + name + "'", "none"));
  return *a;
}

// Used for outputs that go straight into a later stage: the copy has its own storage and the
// requested type, whatever type or strides the model returned.
Result<MultiArray> alignedOutput(const DictionaryFeatureProvider& outputs, const std::string& name, KokoroStage stage,
                                 DataType type) {
  auto a = outputArray(outputs, name, stage);
  if (!a) return fail(a.error());
  return KokoroArrays::convertedCopy(*a, type);
}

Result<std::shared_ptr<const Model>> modelFor(const KokoroStageSource& store, KokoroStage stage) {
  return store.model(stage);
}

}  // namespace

namespace KokoroArrays {

// Negative extents are refused first, since the byte count below is unsigned. An empty shape
// counts as one element. For {1, 128} in Float16 the request is 128 * 2 + 16384 = 16640 bytes.
Result<MultiArray> makeAligned(const Shape& shape, DataType type) {
  int64_t count = 1;
  for (int64_t d : shape) {
    if (d < 0) return fail(MultiArrayError::InvalidShape, "negative extent " + shapeText(shape));
    // Dividing the limit instead of multiplying first keeps the product from overflowing. {2^20,
    // 2^20} passes with exactly 2^40 elements, while {2^20, 2^20 + 1} is refused because 2^40 /
    // (2^20 + 1) rounds down to 2^20 - 1. The zero test guards the division; after a zero extent
    // the count stays 0.
    if (d != 0 && count > (int64_t{1} << 40) / d) return fail(MultiArrayError::InvalidShape, "shape too large");
    count *= d;
  }
  const size_t bytes = static_cast<size_t>(count) * elementSize(type) + kSlackBytes;
  auto storage = ArrayStorage::allocate(bytes, true);
  if (!storage)
    return fail(MultiArrayError::AllocationFailed, "could not allocate " + std::to_string(bytes) + " bytes");
  return MultiArray::over(std::move(storage), 0, shape, MultiArray::contiguousStrides(shape), type);
}

Result<MultiArray> int32Array(const Shape& shape, const std::vector<int32_t>& values) {
  auto a = makeAligned(shape, DataType::Int32);
  if (!a) return a;
  // The copy below is sized by the vector, so a longer one would run past the elements and a
  // shorter one would leave trailing zeros unnoticed.
  if (static_cast<int64_t>(values.size()) != a->count())
    return fail(MultiArrayError::InvalidShape, "value count does not fit " + shapeText(shape));
  // An empty vector may hand out a null pointer, which memcpy must not be given even for zero
  // bytes.
  if (!values.empty()) std::memcpy(a->data(), values.data(), values.size() * 4);
  return a;
}

Result<MultiArray> float16Array(const Shape& shape, const std::vector<float>& values) {
  auto a = makeAligned(shape, DataType::Float16);
  if (!a) return a;
  if (static_cast<int64_t>(values.size()) != a->count())
    return fail(MultiArrayError::InvalidShape, "value count does not fit " + shapeText(shape));
  auto* p = a->dataAs<uint16_t>();
  // Halves are stored as raw 16-bit patterns, so each value has to be converted and a memcpy of
  // the floats would not do.
  for (size_t i = 0; i < values.size(); ++i) p[i] = floatToHalf(values[i]);
  return a;
}

Result<MultiArray> float32Array(const Shape& shape, const std::vector<float>& values) {
  auto a = makeAligned(shape, DataType::Float32);
  if (!a) return a;
  if (static_cast<int64_t>(values.size()) != a->count())
    return fail(MultiArrayError::InvalidShape, "value count does not fit " + shapeText(shape));
  if (!values.empty()) std::memcpy(a->data(), values.data(), values.size() * 4);
  return a;
}

// The result never shares storage with the source, even when the type already matches. The three
// quick branches walk raw memory and so require a contiguous source; strided arrays and other type
// pairs go element by element through value and setValue.
Result<MultiArray> convertedCopy(const MultiArray& source, DataType type) {
  auto a = makeAligned(source.shape(), type);
  if (!a) return a;
  const int64_t n = source.count();
  if (source.isContiguous() && source.dataType() == type) {
    if (n > 0) std::memcpy(a->data(), source.data(), static_cast<size_t>(n) * elementSize(type));
  } else if (source.isContiguous() && source.dataType() == DataType::Float32 && type == DataType::Float16) {
    const float* s = source.dataAs<float>();
    auto* d = a->dataAs<uint16_t>();
    for (int64_t i = 0; i < n; ++i) d[i] = floatToHalf(s[i]);
  } else if (source.isContiguous() && source.dataType() == DataType::Float16 && type == DataType::Float32) {
    const auto* s = source.dataAs<uint16_t>();
    float* d = a->dataAs<float>();
    for (int64_t i = 0; i < n; ++i) d[i] = halfToFloat(s[i]);
  } else {
    for (int64_t i = 0; i < n; ++i) a->setValue(i, source.value(i));
  }
  return a;
}

std::vector<float> floatValues(const MultiArray& array) { return sonvexa::floatValues(array); }

}  // namespace KokoroArrays

// With the cap at 2000, the values 2.5, 0.3, -4 and 5000 become 3, 1, 1 and 2000. The lower bound
// gives every token at least one frame.
Result<std::vector<int32_t>> KokoroSynthesizer::clampedDurations(const std::vector<float>& durations) {
  for (float v : durations)
    if (!std::isfinite(v)) return fail(KokoroErrors::nonFiniteModelOutput("postAlbert", "duration"));
  std::vector<int32_t> out;
  out.reserve(durations.size());
  for (float v : durations) {
    double r = std::round(static_cast<double>(v));  // halves away from zero
    // Both limits are applied while the value is still a double, because casting a number outside
    // the int32 range, such as 1e30, is undefined.
    if (r > KokoroConstants::maxAcousticFrames) r = KokoroConstants::maxAcousticFrames;
    if (r <= 1) r = 1;
    out.push_back(static_cast<int32_t>(r));
  }
  return out;
}

// Both style vectors must hold exactly 128 values, which is checked before any array is built. The
// speed is passed to the postAlbert stage as given. A stop request made while a model runs takes
// effect once that model returns; one made during the tail stage no longer has an effect and the
// finished result is returned.
Result<KokoroSynthesisResult> KokoroSynthesizer::synthesize(const std::vector<int32_t>& inputIds,
                                                            const std::vector<float>& styleS,
                                                            const std::vector<float>& styleTimbre, float speed,
                                                            const KokoroStageSource& store, std::stop_token stop) {
  using S = KokoroStage;
  using namespace KokoroArrays;
  if (styleS.size() != 128)
    return fail(KokoroErrors::invalidVoicePack("style_s must be length 128, got " + std::to_string(styleS.size())));
  if (styleTimbre.size() != 128)
    return fail(
        KokoroErrors::invalidVoicePack("style_timbre must be length 128, got " + std::to_string(styleTimbre.size())));
  if (stop.stop_requested()) return cancelled();

  KokoroStageTimings timings;
  const auto T = static_cast<int64_t>(inputIds.size());
// Declares the Result under the given name in the enclosing scope and returns its error on
// failure. It expands to several statements, so it cannot be the body of an unbraced if. Because
// the names last until the function ends, later stages can read earlier outputs, and each model
// pointer keeps its model alive.
#define KOKORO_TRY(var, expr) \
  auto var = (expr);          \
  if (!var) return fail(var.error());
  KOKORO_TRY(ids, int32Array({1, T}, inputIds));
  // All ones: the sequence carries no padding, so every position counts.
  KOKORO_TRY(mask, int32Array({1, T}, std::vector<int32_t>(static_cast<size_t>(T), 1)));
  KOKORO_TRY(styleS16, float16Array({1, 128}, styleS));
  // The timbre is built in two precisions because the noise stage takes it as Float32 and the
  // vocoder as Float16.
  KOKORO_TRY(timbre32, float32Array({1, 128}, styleTimbre));
  KOKORO_TRY(timbre16, float16Array({1, 128}, styleTimbre));
  KOKORO_TRY(speed16, float16Array({1}, {speed}));

  // albert
  KOKORO_TRY(albert, modelFor(store, S::albert));
  KOKORO_TRY(albertOut,
             runStage(S::albert, **albert, {{"input_ids", *ids}, {"attention_mask", *mask}}, timings.albert));
  KOKORO_TRY(bertDur, alignedOutput(*albertOut, "bert_dur", S::albert, DataType::Float16));
  if (stop.stop_requested()) return cancelled();

  // postAlbert, then the host-side duration rules
  KOKORO_TRY(postAlbert, modelFor(store, S::postAlbert));
  KOKORO_TRY(postOut, runStage(S::postAlbert, **postAlbert,
                               {{"bert_dur", *bertDur},
                                {"input_ids", *ids},
                                {"style_s", *styleS16},
                                {"speed", *speed16},
                                {"attention_mask", *mask}},
                               timings.postAlbert));
  KOKORO_TRY(durationArray, outputArray(*postOut, "duration", S::postAlbert));
  KOKORO_TRY(durations, clampedDurations(sonvexa::floatValues(*durationArray)));
  // Each duration is within the cap by now, but their sum may not be: two tokens of 1500 frames
  // pass one by one and fail here with 3000. The check comes before the alignment stage, so an
  // over-long input is refused before the remaining five models run.
  int64_t frames = 0;
  for (int32_t d : *durations) frames += d;
  if (!durations->empty() && frames > KokoroConstants::maxAcousticFrames)
    return fail(KokoroErrors::acousticFramesExceedCap(frames, KokoroConstants::maxAcousticFrames));
  KOKORO_TRY(predDur, int32Array({1, static_cast<int64_t>(durations->size())}, *durations));
  KOKORO_TRY(d16, alignedOutput(*postOut, "d", S::postAlbert, DataType::Float16));
  KOKORO_TRY(tEn16, alignedOutput(*postOut, "t_en", S::postAlbert, DataType::Float16));
  if (stop.stop_requested()) return cancelled();

  // alignment
  KOKORO_TRY(alignment, modelFor(store, S::alignment));
  KOKORO_TRY(alignOut, runStage(S::alignment, **alignment, {{"pred_dur", *predDur}, {"d", *d16}, {"t_en", *tEn16}},
                                timings.alignment));
  KOKORO_TRY(en16, alignedOutput(*alignOut, "en", S::alignment, DataType::Float16));
  KOKORO_TRY(asr16, alignedOutput(*alignOut, "asr", S::alignment, DataType::Float16));
  if (stop.stop_requested()) return cancelled();

  // prosody
  KOKORO_TRY(prosody, modelFor(store, S::prosody));
  KOKORO_TRY(prosodyOut, runStage(S::prosody, **prosody, {{"en", *en16}, {"style_s", *styleS16}}, timings.prosody));
  // Kept in the model's own type for now, since F0 is needed twice: as Float32 for the noise stage
  // and as Float16 for the vocoder. Both copies start from this array rather than from each other.
  KOKORO_TRY(f0, outputArray(*prosodyOut, "F0", S::prosody));
  KOKORO_TRY(nCurve, outputArray(*prosodyOut, "N", S::prosody));
  if (stop.stop_requested()) return cancelled();
  KOKORO_TRY(f0_32, convertedCopy(*f0, DataType::Float32));

  // noise (Float32 inputs: the split plans keep this stage off the accelerator)
  KOKORO_TRY(noise, modelFor(store, S::noise));
  KOKORO_TRY(noiseOut, runStage(S::noise, **noise, {{"F0_curve", *f0_32}, {"style_timbre", *timbre32}}, timings.noise));
  if (stop.stop_requested()) return cancelled();
  // Left until after the stop check, so a cancelled run does not spend time on the vocoder's
  // inputs.
  KOKORO_TRY(f0_16, convertedCopy(*f0, DataType::Float16));
  KOKORO_TRY(n16, convertedCopy(*nCurve, DataType::Float16));
  KOKORO_TRY(xs0, alignedOutput(*noiseOut, "x_source_0", S::noise, DataType::Float16));
  KOKORO_TRY(xs1, alignedOutput(*noiseOut, "x_source_1", S::noise, DataType::Float16));

  // vocoder
  KOKORO_TRY(vocoder, modelFor(store, S::vocoder));
  // Joins the outputs of three stages: asr from alignment, F0 and N from prosody, and the two
  // sources from noise. This is why those arrays must outlive the stages in between.
  KOKORO_TRY(vocOut, runStage(S::vocoder, **vocoder,
                              {{"asr", *asr16},
                               {"F0_curve", *f0_16},
                               {"N_pred", *n16},
                               {"x_source_0", *xs0},
                               {"x_source_1", *xs1},
                               {"style_timbre", *timbre16}},
                              timings.vocoder));
  if (stop.stop_requested()) return cancelled();
  KOKORO_TRY(xPre, alignedOutput(*vocOut, "x_pre", S::vocoder, DataType::Float32));

  // tail
  KOKORO_TRY(tail, modelFor(store, S::tail));
  KOKORO_TRY(tailOut, runStage(S::tail, **tail, {{"x_pre", *xPre}}, timings.tail));
  KOKORO_TRY(audio, outputArray(*tailOut, "audio", S::tail));
#undef KOKORO_TRY

  KokoroSynthesisResult result;
  result.samples = sonvexa::floatValues(*audio);
  result.sampleRate = KokoroConstants::sampleRate;
  result.encoderTokens = static_cast<int>(T);
  result.acousticFrames = static_cast<int>(frames);
  result.timings = timings;
  result.inputIds = inputIds;
  // Moved rather than copied, so the durations must not be read after this; the frame total was
  // already taken from them above.
  result.predictedDurations = std::move(*durations);
  return result;
}

}  // namespace sonvexa::tts
