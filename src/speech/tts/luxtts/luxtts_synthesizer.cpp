/*
 * Turns prompt tokens, text tokens and prompt audio into 48 kHz speech in one pass of synthesize.
 * Control runs from input checks and loudness levelling through the prompt mel and the length
 * arithmetic to the text encoder, the flow-matching loop and one vocoder. The solver functions
 * hold the numeric rules between these stages and keep no state, so they can be tested without
 * models. Tensors are allocated per call, while the models come from the shared store. Every
 * length is checked before the first model runs, because the later buffer copies rely on those
 * bounds.
 */
#include "speech/tts/luxtts/luxtts_synthesizer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numbers>

#include "speech/foundation/app_logger.h"
#include "speech/foundation/ml/model.h"
#include "speech/tts/common/split_mix64.h"
#include "speech/tts/luxtts/luxtts_mel_extractor.h"
#include "speech/tts/luxtts/luxtts_model_store.h"

namespace sonvexa::tts {

namespace {

using C = LuxTtsConstants;

// Without a precision argument, std::to_chars writes the shortest text that reads back as the same
// float. A rejected speed of -1e-08 therefore stays recognisable in the error, where
// std::to_string would print -0.000000.
std::string shortest(float v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, end) : std::to_string(v);
}

std::string listOf(const Shape& values) {
  std::string s = "[";
  for (size_t i = 0; i < values.size(); ++i) s += (i ? ", " : "") + std::to_string(values[i]);
  return s + "]";
}

// Reports an allocation failure as inferenceFailed with the stage "allocation", so callers of
// synthesize see one error family.
Result<MultiArray> makeArray(const Shape& shape, DataType type) {
  auto a = MultiArray::make(shape, type);
  if (!a) return luxTtsFailure(LuxTtsError::inferenceFailed, "allocation", a.error().message);
  return a;
}

// Runs one model and tags a failure with the stage name, which tells the four decoder steps apart.
// The underlying detail is appended in brackets only when there is one.
Result<DictionaryFeatureProvider> predict(const Model& model, const std::string& stage,
                                          const DictionaryFeatureProvider& inputs) {
  auto out = model.predict(inputs);
  if (!out) {
    const auto& e = out.error();
    return luxTtsFailure(LuxTtsError::inferenceFailed, stage,
                         e.detail.empty() ? e.message : e.message + " (" + e.detail + ")");
  }
  return out;
}

// rows × columns floats from an output laid out [.., ≥rows, ≥columns] with unit last stride.
Result<void> readFloats(const MultiArray& array, float* into, int rows, int columns, const std::string& stage) {
  const auto& shape = array.shape();
  const auto& strides = array.strides();
  const size_t r = shape.size();
  // The copy below trusts these checks: values must be 32-bit floats, adjacent within a row, and
  // at least as many as requested in both dimensions. Larger outputs are accepted, since models
  // return their full fixed size and only the used corner is read. Leading dimensions are not
  // iterated, so the data comes from index 0 of each.
  if (array.dataType() != DataType::Float32 || r < 2 || strides[r - 1] != 1 || shape[r - 1] < columns ||
      shape[r - 2] < rows) {
    return luxTtsFailure(LuxTtsError::inferenceFailed, stage,
                         "unexpected output layout: shape " + listOf(shape) + " strides " + listOf(strides) +
                             " dtype " + std::string(dataTypeName(array.dataType())) + " for " + std::to_string(rows) +
                             "×" + std::to_string(columns) + " read");
  }
  const float* base = array.dataAs<float>();
  // Rows may be padded, so the source advances by its own stride while the destination is packed.
  // With 100 columns and a stride of 128, row 2 is read from offset 256 and written at offset 200.
  const int64_t rowStride = strides[r - 2];
  for (int i = 0; i < rows; ++i)
    std::memcpy(into + static_cast<size_t>(i) * columns, base + i * rowStride, sizeof(float) * columns);
  return {};
}

}  // namespace

// Assumes the new text is spoken at the prompt's frames-per-token rate. With 100 prompt frames, 20
// prompt tokens and 30 text tokens, the rate is 5 and speed 1.5 gives 100 + ceil(150 / 1.5) = 200.
// The token count and speed must be non-zero and the result must fit an int; synthesize checks
// this first.
int LuxTtsSolver::featuresLength(int promptFrames, int promptTokenCount, int textTokenCount, double speed) {
  const double perToken = static_cast<double>(promptFrames) / promptTokenCount;
  return promptFrames + static_cast<int>(std::ceil(perToken * textTokenCount / speed));
}

// The shift bends an even grid but keeps its ends at 0 and 1. With four steps and a shift of 0.5,
// the midpoint u = 0.5 becomes 0.25 / 0.75, about 0.333, so the early steps are shorter. numSteps
// must be positive.
std::vector<double> LuxTtsSolver::timeSteps(int numSteps, double tShift) {
  std::vector<double> t(static_cast<size_t>(numSteps) + 1);
  for (int j = 0; j <= numSteps; ++j) {
    const double u = static_cast<double>(j) / numSteps;
    t[j] = tShift * u / ((tShift - 1.0) * u + 1.0);
  }
  return t;
}

// Integer division gives every token the same number of frames, and the remainder goes to the pad
// slot. For 3 tokens and 10 frames, a is 3: frames 0 to 8 map to tokens 0, 0, 0, 1, 1, 1, 2, 2, 2
// and frame 9 maps to index 3. tokensCount must not be zero.
Result<std::vector<int>> LuxTtsSolver::tokensIndex(int tokensCount, int featuresLength) {
  const int a = featuresLength / tokensCount;
  if (a < 1) return luxTtsDegenerateDuration(featuresLength, tokensCount);
  std::vector<int> index(featuresLength, tokensCount);
  for (int f = 0; f < tokensCount * a; ++f) index[f] = f / a;
  return index;
}

// Before the last step the mix equals a plain Euler step, x + (tNext − tCur)·v. With x = 1, v = 2,
// tCur = 0.25 and tNext = 0.5, the data estimate is 2.5, the noise estimate 0.5 and the result
// 1.5. The synthesis loop repeats this formula in float, so a change here must be made there too.
// v must be at least as long as x.
std::vector<double> LuxTtsSolver::anchorEulerUpdate(const std::vector<double>& x, const std::vector<double>& v,
                                                    double tCur, double tNext, bool isLast) {
  std::vector<double> out(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    const double data = x[i] + (1.0 - tCur) * v[i];
    out[i] = isLast ? data : (1.0 - tNext) * (x[i] - tCur * v[i]) + tNext * data;
  }
  return out;
}

// Returns the first fit, which is the smallest only while the bucket list is ascending. With
// buckets 282 and 555, 282 frames take 282, 283 take 555 and 556 take none.
std::optional<int> LuxTtsSolver::vocoderBucket(int generatedFrames) {
  for (int b : C::vocoderBuckets) {
    if (b >= generatedFrames) return b;
  }
  return std::nullopt;
}

// Each value consumes two uniforms in a fixed order, so a seed reproduces the same noise, and a
// larger count extends the same sequence. Swapping the two draws or using the sine branch as well
// would change the output for every seed.
std::vector<float> LuxTtsSynthesizer::initialNoise(uint64_t seed, size_t count) {
  SplitMix64 rng{seed == 0 ? 0xdeadbeefcafebabeULL : seed};
  std::vector<float> v(count);
  for (auto& x : v) {
    // Box–Muller, cosine branch only; a uniform of 0 is lifted so the logarithm stays finite.
    double u1 = rng.nextUnit();
    const double u2 = rng.nextUnit();
    if (u1 == 0.0) u1 = 2.2250738585072014e-308;
    x = static_cast<float>(std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2));
  }
  return v;
}

Result<LuxTtsSynthesisResult> LuxTtsSynthesizer::synthesize(const std::vector<int>& promptTokenIds,
                                                            const std::vector<int>& textTokenIds,
                                                            std::vector<float> promptSamples, uint64_t seed,
                                                            float speed) const {
  const int P = static_cast<int>(promptTokenIds.size());
  const int X = static_cast<int>(textTokenIds.size());
  if (P == 0) return luxTtsFailure(LuxTtsError::tokenizerFailed, "prompt produced no tokens");
  if (X == 0) return luxTtsFailure(LuxTtsError::tokenizerFailed, "text produced no tokens");
  if (promptSamples.empty()) return luxTtsFailure(LuxTtsError::invalidPromptAudio, "no samples");
  // Written as a negated comparison so that NaN is refused along with zero and negative speeds.
  if (!(speed > 0.0f)) {
    return luxTtsFailure(LuxTtsError::invalidPromptAudio, "speed must be > 0 (got " + shortest(speed) + ")");
  }

  // Cut before the loudness is measured, so the gain reflects only the audio that is actually
  // used.
  if (promptSamples.size() > static_cast<size_t>(C::maxPromptSamples)) promptSamples.resize(C::maxPromptSamples);
  double sum = 0.0;
  for (float s : promptSamples) sum += static_cast<double>(s) * s;
  const float meanSquare = static_cast<float>(sum / static_cast<double>(promptSamples.size()));
  // Guards the division by rms below. It also stops NaN samples, and audio so faint that its mean
  // square becomes zero as a float.
  if (!(meanSquare > 0.0f)) return luxTtsFailure(LuxTtsError::invalidPromptAudio, "prompt audio is silent");
  const float rms = std::sqrt(meanSquare);
  // Quiet prompts are raised to the target level and loud ones are left alone. A prompt at half
  // the target gets a gain of 2, which is undone on the output at the end. rms keeps the original
  // level for that purpose.
  if (rms < C::targetRms) {
    const float gain = C::targetRms / rms;
    for (auto& s : promptSamples) s *= gain;
  }

  LuxTtsMelExtractor extractor;
  const auto promptMel = extractor.extract(promptSamples);
  const int T = static_cast<int>(promptMel.size());
  if (T == 0) return luxTtsFailure(LuxTtsError::invalidPromptAudio, "prompt too short for one mel frame");

  const int Ctok = P + X;
  // One slot stays free because the encoder's row Ctok, just after the last real token, supplies
  // the pad embedding for leftover frames.
  if (Ctok > C::maxTokens - 1) {
    return luxTtsFailure(LuxTtsError::inputTooLong, "prompt + text tokens " + std::to_string(Ctok) + " + pad slot > " +
                                                        std::to_string(C::maxTokens));
  }
  // Computed in double and checked before narrowing, so a tiny speed cannot overflow the count.
  const double estimate = std::ceil(static_cast<double>(T) / P * X / static_cast<double>(speed));
  if (estimate > C::maxFrames) {
    return luxTtsFailure(LuxTtsError::inputTooLong,
                         "features length " + std::to_string(static_cast<long long>(T + estimate)) + " > " +
                             std::to_string(C::maxFrames) + " frames (shorter text or shorter prompt required)");
  }
  // The estimate covered only the generated part. F adds the prompt frames, so the check below is
  // the one that bounds the whole sequence to the decoder's fixed length.
  const int F = LuxTtsSolver::featuresLength(T, P, X, speed);
  const int E = F - T;
  if (F > C::maxFrames) {
    return luxTtsFailure(LuxTtsError::inputTooLong, "features length " + std::to_string(F) + " > " +
                                                        std::to_string(C::maxFrames) +
                                                        " frames (shorter text or shorter prompt required)");
  }
  // The output length is (E − 1) hops, so a single generated frame would yield no samples. An
  // infinite speed also ends here, with E = 0.
  if (E < 2) {
    return luxTtsFailure(LuxTtsError::tokenizerFailed,
                         "estimated only " + std::to_string(E) + " generated frames — text too short");
  }
  const auto bucket = LuxTtsSolver::vocoderBucket(E);
  if (!bucket) {
    return luxTtsFailure(LuxTtsError::inputTooLong, "generated frames " + std::to_string(E) +
                                                        " exceed the largest vocoder bucket (" +
                                                        std::to_string(C::vocoderBuckets.back()) + ")");
  }
  const int B = *bucket;

  // Text encoder.
  auto tokens = makeArray({1, C::maxTokens}, DataType::Int32);
  if (!tokens) return fail(tokens.error());
  auto tokenMask = makeArray({1, C::maxTokens}, DataType::Float32);
  if (!tokenMask) return fail(tokenMask.error());
  {
    // Prompt tokens come first and text tokens follow, matching the frame order in which the
    // prompt's mel precedes the generated part. In both masks 1 marks padding, not content.
    int32_t* t = tokens->dataAs<int32_t>();
    for (int i = 0; i < P; ++i) t[i] = promptTokenIds[i];
    for (int i = 0; i < X; ++i) t[P + i] = textTokenIds[i];
    float* m = tokenMask->dataAs<float>();
    for (int i = Ctok; i < C::maxTokens; ++i) m[i] = 1.0f;
  }
  auto encoder = m_store->textEncoder();
  if (!encoder) return fail(encoder.error());
  DictionaryFeatureProvider encoderInputs;
  encoderInputs.set("tokens", *tokens);
  encoderInputs.set("padding_mask", *tokenMask);
  auto encoded = predict(**encoder, "TextEncoder", encoderInputs);
  if (!encoded) return fail(encoded.error());
  const MultiArray* embedsArray = encoded->multiArray("token_embeds");
  if (!embedsArray) return luxTtsFailure(LuxTtsError::inferenceFailed, "TextEncoder", "no token_embeds");
  // One row more than there are tokens: tokensIndex may return Ctok, and that row has to exist in
  // the copy.
  std::vector<float> embeds(static_cast<size_t>(Ctok + 1) * C::featDim);
  if (auto r = readFloats(*embedsArray, embeds.data(), Ctok + 1, C::featDim, "TextEncoder"); !r) return fail(r.error());

  // Conditions.
  const Shape frameShape{1, C::maxFrames, C::featDim};
  auto textCond = makeArray(frameShape, DataType::Float32);
  if (!textCond) return fail(textCond.error());
  auto speechCond = makeArray(frameShape, DataType::Float32);
  if (!speechCond) return fail(speechCond.error());
  auto frameMask = makeArray({1, C::maxFrames}, DataType::Float32);
  if (!frameMask) return fail(frameMask.error());
  // Fails when there are fewer frames than tokens, as at high speeds, since some token would then
  // get no frame.
  auto index = LuxTtsSolver::tokensIndex(Ctok, F);
  if (!index) return fail(index.error());
  {
    float* tc = textCond->dataAs<float>();
    // Stretches the token embeddings over time: each frame receives a copy of the row of the token
    // assigned to it.
    for (int f = 0; f < F; ++f) {
      std::memcpy(tc + static_cast<size_t>(f) * C::featDim,
                  embeds.data() + static_cast<size_t>((*index)[f]) * C::featDim, sizeof(float) * C::featDim);
    }
    float* sc = speechCond->dataAs<float>();
    // Only the T prompt frames get speech features, scaled by featScale. The vocoder input divides
    // by the same factor, so the two places must change together.
    for (int f = 0; f < T; ++f) {
      for (int d = 0; d < C::featDim; ++d) sc[static_cast<size_t>(f) * C::featDim + d] = promptMel[f][d] * C::featScale;
    }
    float* fm = frameMask->dataAs<float>();
    for (int f = F; f < C::maxFrames; ++f) fm[f] = 1.0f;
  }

  // Flow matching from seeded noise.
  const size_t used = static_cast<size_t>(F) * C::featDim;
  std::vector<float> x = initialNoise(seed, used);
  auto xArray = makeArray(frameShape, DataType::Float32);
  if (!xArray) return fail(xArray.error());
  auto tArray = makeArray({1}, DataType::Float32);
  if (!tArray) return fail(tArray.error());
  auto guidance = makeArray({1}, DataType::Float32);
  if (!guidance) return fail(guidance.error());
  guidance->dataAs<float>()[0] = C::guidanceScale;
  const auto times = LuxTtsSolver::timeSteps(C::numSteps, C::tShift);
  auto decoder = m_store->fmDecoder();
  if (!decoder) return fail(decoder.error());
  DictionaryFeatureProvider decoderInputs;
  // Inputs are registered once, and the loop then rewrites tArray and xArray in place. This
  // depends on the provider sharing their storage; otherwise set would have to be called again in
  // each step.
  decoderInputs.set("t", *tArray);
  decoderInputs.set("x", *xArray);
  decoderInputs.set("text_condition", *textCond);
  decoderInputs.set("speech_condition", *speechCond);
  decoderInputs.set("guidance_scale", *guidance);
  decoderInputs.set("padding_mask", *frameMask);
  std::vector<float> v(used);
  for (int k = 1; k <= C::numSteps; ++k) {
    const float tCur = static_cast<float>(times[k - 1]);
    const float tNext = static_cast<float>(times[k]);
    tArray->dataAs<float>()[0] = tCur;
    std::memcpy(xArray->dataAs<float>(), x.data(), sizeof(float) * used);
    const std::string stage = "FmDecoder step " + std::to_string(k - 1);
    auto step = predict(**decoder, stage, decoderInputs);
    if (!step) return fail(step.error());
    const MultiArray* velocity = step->multiArray("v");
    if (!velocity) return luxTtsFailure(LuxTtsError::inferenceFailed, stage, "no v output");
    if (auto r = readFloats(*velocity, v.data(), F, C::featDim, stage); !r) return fail(r.error());
    const bool last = k == C::numSteps;
    // Float counterpart of anchorEulerUpdate, done in place. data must be computed before x[i] is
    // overwritten. The last step takes the data estimate directly and so does not depend on tNext
    // being exactly 1.
    for (size_t i = 0; i < used; ++i) {
      const float data = x[i] + (1.0f - tCur) * v[i];
      x[i] = last ? data : (1.0f - tNext) * (x[i] - tCur * v[i]) + tNext * data;
    }
  }

  // Vocoder over the generated frames only, floor-filled to its bucket.
  auto mel = makeArray({1, C::nMels, B}, DataType::Float32);
  if (!mel) return fail(mel.error());
  {
    const float floorLog = std::log(C::logMelFloor);
    float* m = mel->dataAs<float>();
    // Transposes from frame-major to band-major and skips the prompt frames. With T = 100, E = 200
    // and B = 282, columns 0 to 199 come from frames 100 to 299, and columns 200 to 281 hold the
    // log of the mel floor.
    for (int i = 0; i < C::nMels; ++i) {
      for (int j = 0; j < B; ++j) {
        m[static_cast<size_t>(i) * B + j] =
            j < E ? x[static_cast<size_t>(T + j) * C::featDim + i] / C::featScale : floorLog;
      }
    }
  }
  auto vocoder = m_store->vocoder(B);
  if (!vocoder) return fail(vocoder.error());
  const std::string vocoderStage = "Vocoder" + std::to_string(B);
  DictionaryFeatureProvider vocoderInputs;
  vocoderInputs.set("mel", *mel);
  auto voiced = predict(**vocoder, vocoderStage, vocoderInputs);
  if (!voiced) return fail(voiced.error());
  const MultiArray* audio = voiced->multiArray("audio");
  if (!audio) return luxTtsFailure(LuxTtsError::inferenceFailed, vocoderStage, "no audio output");
  const int64_t L = audio->shape().empty() ? audio->count() : audio->shape().back();
  // Drops the audio made from the fill columns and never reads past what the model returned. For E
  // = 200 at most 199 hops are kept.
  const int n = static_cast<int>(std::min<int64_t>(L, static_cast<int64_t>(E - 1) * C::hop48k));
  LuxTtsSynthesisResult result;
  result.samples.resize(n);
  if (n > 0) {
    if (audio->shape().size() < 2) {
      // A flat output is read as one row.
      if (audio->dataType() != DataType::Float32 || (audio->rank() == 1 && audio->strides()[0] != 1)) {
        return luxTtsFailure(LuxTtsError::inferenceFailed, vocoderStage,
                             "unexpected output layout: shape " + listOf(audio->shape()));
      }
      std::memcpy(result.samples.data(), audio->dataAs<float>(), sizeof(float) * n);
    } else if (auto r = readFloats(*audio, result.samples.data(), 1, n, vocoderStage); !r) {
      return fail(r.error());
    }
  }
  // Brings the speech back to the loudness of a quiet prompt. Clamping comes first, so a prompt at
  // half the target peaks at 0.5; scaling first would let a raw value of 1.6 through as 0.8.
  const float restore = rms < C::targetRms ? rms / C::targetRms : 1.0f;
  for (auto& s : result.samples) s = std::clamp(s, -1.0f, 1.0f) * restore;

  AppLogger("LuxTtsSynthesizer")
      .info("LuxTTS synth: prompt " + std::to_string(T) + " frames, generated " + std::to_string(E) +
            " frames (bucket " + std::to_string(B) + "), " + std::to_string(n) + " samples @48kHz");
  result.promptFrames = T;
  result.generatedFrames = E;
  result.featuresLength = F;
  return result;
}

}  // namespace sonvexa::tts
