/*
 * Runs eight models in a fixed order to turn token ids and a reference mel into a waveform, and
 * does the reshaping between them on flat float vectors. Each stage follows the same path: fetch
 * the model from the store, gather its arrays in an Inputs, call runStage, then pick the results
 * with singleOutput or sortedOutputs. The order matters because later stages consume earlier
 * results: the text encoder and BERT give features per token, the durations stretch these to F
 * frames, and the decoder halves work on frames. The first failure ends the call with its error.
 * The object holds only the shared store, and synthesize keeps its working data in locals.
 */
#include "speech/tts/styletts2/styletts2_synthesizer.h"

#include <algorithm>

#include "speech/foundation/app_logger.h"
#include "speech/tts/styletts2/styletts2_constants.h"
#include "speech/tts/styletts2/styletts2_glue.h"

namespace sonvexa::tts {

namespace {

using ModelPtr = StyleTTS2ModelStore::ModelPtr;
namespace Glue = StyleTTS2GlueOps;
namespace Arrays = StyleTTS2MultiArray;

const AppLogger& logger() {
  // A function-local static is built once, on the first call, and that construction is
  // thread-safe.
  static const AppLogger log("StyleTTS2Synthesizer");
  return log;
}

// Writes a flat length in the style of a shape, so 800 gives "[800]". It serves the mel check,
// where no array exists yet whose shape could be described.
std::string countShape(size_t count) { return "[" + std::to_string(count) + "]"; }

// Collects the named arrays of one stage. add takes the Result of an array maker directly, so a
// failed allocation or shape comes back as that maker's own error and nothing is stored under the
// name.
struct Inputs {
  DictionaryFeatureProvider provider;
  Result<void> add(const std::string& name, Result<MultiArray> array) {
    if (!array) return fail(array.error());
    provider.set(name, std::move(*array));
    return {};
  }
};

// Wraps a prediction failure in an inferenceFailed that names the stage. A message "bad input"
// with detail "rank" becomes "bad input (rank)"; an empty detail is tested for so that no bare
// "()" is appended.
Result<DictionaryFeatureProvider> runStage(const ModelPtr& model, const Inputs& inputs, const std::string& stage) {
  auto out = model->predict(inputs.provider);
  if (!out) {
    const auto& e = out.error();
    return fail(
        StyleTTS2Errors::inferenceFailed(stage, e.detail.empty() ? e.message : e.message + " (" + e.detail + ")"));
  }
  return out;
}

// A one-output stage: the output its description names first.
Result<MultiArray> singleOutput(const ModelPtr& model, const DictionaryFeatureProvider& out, const std::string& stage) {
  // The output name is read from the model itself, so no name is fixed here. A model that
  // describes no outputs and one whose first output is not an array both end in the "no output
  // value" error.
  const auto& described = model->description().outputs();
  const MultiArray* value = described.empty() ? nullptr : out.multiArray(described.front().name);
  if (!value) return fail(StyleTTS2Errors::inferenceFailed(stage, "no output value"));
  return *value;
}

// A several-output stage: the outputs in ascending name order, which decides their roles.
Result<std::vector<MultiArray>> sortedOutputs(const DictionaryFeatureProvider& out, size_t expected,
                                              const std::string& stage) {
  auto names = out.featureNames();
  // Callers address the results by position, so the order must not depend on how the provider
  // lists its names. The sort compares characters, not numbers: "var_10" comes before "var_9".
  // Renaming a model's outputs can therefore swap their roles.
  std::sort(names.begin(), names.end());
  // The count must match exactly, since one extra name could shift every position after it.
  if (names.size() != expected)
    return fail(StyleTTS2Errors::inferenceFailed(
        stage, "expected " + std::to_string(expected) + " outputs, got " + std::to_string(names.size())));
  std::vector<MultiArray> arrays;
  for (const auto& name : names) {
    const MultiArray* value = out.multiArray(name);
    if (!value) return fail(StyleTTS2Errors::inferenceFailed(stage, "missing output value(s)"));
    arrays.push_back(*value);
  }
  return arrays;
}

}  // namespace

StyleTTS2Synthesizer::StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store) : m_store(std::move(store)) {}

// Up to 57 ids share the default axis, so 40 and 57 both give 57, while 58 goes to resolveBucket,
// whose failure is passed on. Zero would also give 57; synthesize refuses an empty sequence before
// calling this.
Result<int> StyleTTS2Synthesizer::tokenAxis(int tokenCount) {
  if (tokenCount <= StyleTTS2Constants::defaultBertTokens) return StyleTTS2Constants::defaultBertTokens;
  return StyleTTS2ModelStore::resolveBucket(tokenCount);
}

Result<std::vector<float>> StyleTTS2Synthesizer::synthesize(const std::vector<int32_t>& tokenIds,
                                                            const std::vector<float>& referenceMel,
                                                            int referenceMelFrames, float alpha, float beta,
                                                            uint64_t noiseSeed) const {
  constexpr int kStyle = StyleTTS2Constants::styleDim;
  constexpr int kMels = StyleTTS2Constants::melNMels;
  const int n = static_cast<int>(tokenIds.size());
  // Sizes the stages rely on are refused up front with the shape that was seen.
  if (n == 0) return fail(StyleTTS2Errors::invalidTensorShape("tokens", "[1, n] with n >= 1", "[1, 0]"));
  // T sizes the arrays for BERT and the sampler, while the store picks those two models from n.
  // Both choices have to agree, or the arrays would not fit the models.
  auto axis = tokenAxis(n);
  if (!axis) return fail(axis.error());
  const int T = *axis;
  // The frame count is tested first, so a negative value never reaches the cast to size_t. With 80
  // mel rows, 100 frames need exactly 8000 values.
  if (referenceMelFrames <= 0 ||
      referenceMel.size() != static_cast<size_t>(kMels) * static_cast<size_t>(referenceMelFrames))
    return fail(StyleTTS2Errors::invalidTensorShape(
        "ref_encoder.mel", "[1, 1, 80, frames] with frames >= 1",
        countShape(referenceMel.size()) + " for " + std::to_string(referenceMelFrames) + " frames"));

  // 1. Text encoder on the unpadded ids.
  auto textEncoder = m_store->textEncoder();
  if (!textEncoder) return fail(textEncoder.error());
  Inputs te;
  if (auto r = te.add("tokens", Arrays::makeInt32(tokenIds, {1, n})); !r) return fail(r.error());
  if (auto r = te.add("input_lengths", Arrays::makeInt32({n}, {1})); !r) return fail(r.error());
  // The ids are not padded here, so the mask is zero at every position. BERT's attention_mask
  // below works the other way round and marks real ids with 1.
  if (auto r = te.add("text_mask", Arrays::makeFloat32(std::vector<float>(n, 0.0f), {1, n})); !r)
    return fail(r.error());
  auto teOut = runStage(*textEncoder, te, "text_encoder");
  if (!teOut) return fail(teOut.error());
  auto hArray = singleOutput(*textEncoder, *teOut, "text_encoder");
  if (!hArray) return fail(hArray.error());
  const std::vector<float> H = Arrays::extractFloats(*hArray);
  // The emptiness test is needed as well as the remainder, because 0 % n is 0 and would let G
  // become 0.
  if (H.empty() || H.size() % static_cast<size_t>(n) != 0)
    return fail(StyleTTS2Errors::invalidTensorShape("text_encoder", "[1, G, " + std::to_string(n) + "]",
                                                    describeShape(hArray->shape())));
  // The channel count is derived from the output, not assumed: 5120 values for 10 tokens give G =
  // 512.
  const int G = static_cast<int>(H.size() / static_cast<size_t>(n));

  // 2. BERT on the ids padded to the token axis.
  auto bert = m_store->bertModel(n);
  if (!bert) return fail(bert.error());
  std::vector<int32_t> padded(tokenIds);
  // Relies on T >= n. A smaller T would cut ids off here and make the mask fill below run past its
  // end. For n = 3 and T = 57 the mask is three ones followed by 54 zeros.
  padded.resize(static_cast<size_t>(T), 0);
  std::vector<int32_t> mask(static_cast<size_t>(T), 0);
  std::fill(mask.begin(), mask.begin() + n, 1);
  Inputs bi;
  if (auto r = bi.add("tokens", Arrays::makeInt32(padded, {1, T})); !r) return fail(r.error());
  if (auto r = bi.add("attention_mask", Arrays::makeInt32(mask, {1, T})); !r) return fail(r.error());
  auto biOut = runStage(*bert, bi, "bert");
  if (!biOut) return fail(biOut.error());
  // By sorted name, the first output is the hidden states laid out [1, T, Hb] and the second is
  // d_en laid out [1, C, T].
  auto bertOutputs = sortedOutputs(*biOut, 2, "bert");
  if (!bertOutputs) return fail(bertOutputs.error());
  const std::vector<float> hidden = Arrays::extractFloats((*bertOutputs)[0]);
  if (hidden.empty() || hidden.size() % static_cast<size_t>(T) != 0)
    return fail(StyleTTS2Errors::invalidTensorShape("bert", "[1, " + std::to_string(T) + ", Hb]",
                                                    describeShape((*bertOutputs)[0].shape())));
  const int Hb = static_cast<int>(hidden.size() / static_cast<size_t>(T));
  const MultiArray& dEnArray = (*bertOutputs)[1];
  // The rank is tested first, because shape()[2] may only be read when there are three dimensions.
  if (dEnArray.rank() != 3 || dEnArray.shape()[2] != T)
    return fail(StyleTTS2Errors::invalidTensorShape("bert.d_en", "[1, C, " + std::to_string(T) + "]",
                                                    describeShape(dEnArray.shape())));
  const int C = static_cast<int>(dEnArray.shape()[1]);
  const std::vector<float> dEnFull = Arrays::extractFloats(dEnArray);
  // Drops the padding columns. Padding sits at the end of each of the C rows, so a plain resize
  // would not remove it and each row is copied on its own. With T = 57 and n = 3, row 1 is read
  // from index 57 and written at index 3.
  std::vector<float> dEn(static_cast<size_t>(C) * static_cast<size_t>(n));
  for (int c = 0; c < C; ++c)
    std::copy_n(dEnFull.begin() + static_cast<ptrdiff_t>(c) * T, n, dEn.begin() + static_cast<ptrdiff_t>(c) * n);

  // 3. Reference style.
  auto refEncoder = m_store->refEncoder();
  if (!refEncoder) return fail(refEncoder.error());
  Inputs ri;
  if (auto r = ri.add("mel", Arrays::makeFloat32(referenceMel, {1, 1, kMels, referenceMelFrames})); !r)
    return fail(r.error());
  auto riOut = runStage(*refEncoder, ri, "ref_encoder");
  if (!riOut) return fail(riOut.error());
  auto refArray = singleOutput(*refEncoder, *riOut, "ref_encoder");
  if (!refArray) return fail(refArray.error());
  const std::vector<float> refS = Arrays::extractFloats(*refArray);
  // The length must be exact: this vector is passed on as [1, 256] to the sampler and is blended
  // with the sampled style, which is held to the same size.
  if (refS.size() != static_cast<size_t>(kStyle))
    return fail(StyleTTS2Errors::invalidTensorShape("ref_encoder", "[1, 256]", describeShape(refArray->shape())));

  // 4. Diffusion sampler: the same seed gives the same noise in every call and every piece.
  auto sampler = m_store->samplerModel(n);
  if (!sampler) return fail(sampler.error());
  // The source is created anew in each call, and the order of the two draws is part of the result:
  // 256 values for noise_init, then 1024 for noises_aux. Swapping them would change the audio for
  // a given seed.
  StyleTTS2NoiseSource noise(noiseSeed);
  const auto noiseInit = noise.nextGaussianArray(kStyle);
  const auto noisesAux = noise.nextGaussianArray(4 * kStyle);
  Inputs si;
  if (auto r = si.add("noise_init", Arrays::makeFloat32(noiseInit, {1, 1, kStyle})); !r) return fail(r.error());
  if (auto r = si.add("noises_aux", Arrays::makeFloat32(noisesAux, {4, 1, 1, kStyle})); !r) return fail(r.error());
  // The hidden states keep their padding here, unlike d_en, because the sampler runs on the same
  // token axis T as BERT.
  if (auto r = si.add("embedding", Arrays::makeFloat32(hidden, {1, T, Hb})); !r) return fail(r.error());
  if (auto r = si.add("features", Arrays::makeFloat32(refS, {1, kStyle})); !r) return fail(r.error());
  auto siOut = runStage(*sampler, si, "fused_diffusion_sampler");
  if (!siOut) return fail(siOut.error());
  auto sPredArray = singleOutput(*sampler, *siOut, "fused_diffusion_sampler");
  if (!sPredArray) return fail(sPredArray.error());
  const std::vector<float> sPred = Arrays::extractFloats(*sPredArray);
  if (sPred.size() != static_cast<size_t>(kStyle))
    return fail(
        StyleTTS2Errors::invalidTensorShape("fused_diffusion_sampler", "[1, 256]", describeShape(sPredArray->shape())));

  // 5. Style mixing, then durations.
  const auto style = Glue::blendStyle(sPred, refS, alpha, beta);
  auto durationPredictor = m_store->durationPredictor();
  if (!durationPredictor) return fail(durationPredictor.error());
  Inputs di;
  if (auto r = di.add("d_en", Arrays::makeFloat32(dEn, {1, C, n})); !r) return fail(r.error());
  if (auto r = di.add("s", Arrays::makeFloat32(style.s128, {1, 128})); !r) return fail(r.error());
  if (auto r = di.add("text_mask", Arrays::makeFloat32(std::vector<float>(n, 0.0f), {1, n})); !r)
    return fail(r.error());
  auto diOut = runStage(*durationPredictor, di, "duration_predictor");
  if (!diOut) return fail(diOut.error());
  // By sorted name, the first output is the feature array d, laid out [1, n, Cd], and the second
  // is the duration logits.
  auto durationOutputs = sortedOutputs(*diOut, 2, "duration_predictor");
  if (!durationOutputs) return fail(durationOutputs.error());
  const std::vector<float> d = Arrays::extractFloats((*durationOutputs)[0]);
  if (d.empty() || d.size() % static_cast<size_t>(n) != 0)
    return fail(StyleTTS2Errors::invalidTensorShape("duration_predictor", "[1, " + std::to_string(n) + ", Cd]",
                                                    describeShape((*durationOutputs)[0].shape())));
  const int Cd = static_cast<int>(d.size() / static_cast<size_t>(n));
  const MultiArray& logits = (*durationOutputs)[1];
  auto durations = Glue::roundDurations(logits);
  if (!durations) return fail(durations.error());
  // There must be one duration per token, since the alignment matrix built from them is used below
  // with n rows.
  if (durations->size() != static_cast<size_t>(n))
    return fail(StyleTTS2Errors::invalidTensorShape("duration_logits", "[1, " + std::to_string(n) + ", C]",
                                                    describeShape(logits.shape())));
  const auto alignment = Glue::buildAlignmentMatrix(*durations);
  const int F = alignment.totalFrames;
  logger().info("StyleTTS2 alignment: " + std::to_string(n) + " tokens \u2192 " + std::to_string(F) + " frames");

  // Frame features, delayed by one frame as the vocoder was trained.
  auto en = Glue::matmulAligned(Glue::transposeLast2D(d, n, Cd), Cd, n, alignment.matrix, F);
  auto asr = Glue::matmulAligned(H, G, n, alignment.matrix, F);
  // Both arrays are shifted or neither is, so that en and asr stay in step frame by frame.
  if (StyleTTS2Constants::applyHifiganAsrShift) {
    en = Glue::hifiganShift(en, Cd, F);
    asr = Glue::hifiganShift(asr, G, F);
  }

  // 6. F0, energy and harmonic source.
  auto f0n = m_store->fusedF0nHarSource();
  if (!f0n) return fail(f0n.error());
  Inputs fi;
  if (auto r = fi.add("en", Arrays::makeFloat32(en, {1, Cd, F})); !r) return fail(r.error());
  if (auto r = fi.add("s", Arrays::makeFloat32(style.s128, {1, 128})); !r) return fail(r.error());
  auto fiOut = runStage(*f0n, fi, "fused_f0n_har_source");
  if (!fiOut) return fail(fiOut.error());
  // By sorted name the three outputs are F0, energy and harmonic source.
  auto curves = sortedOutputs(*fiOut, 3, "fused_f0n_har_source");
  if (!curves) return fail(curves.error());
  const auto f0 = Arrays::extractFloats((*curves)[0]);
  const auto energy = Arrays::extractFloats((*curves)[1]);
  const auto harmonic = Arrays::extractFloats((*curves)[2]);

  // 7. First decoder half.
  auto decoderPre = m_store->decoderPre();
  if (!decoderPre) return fail(decoderPre.error());
  Inputs pi;
  if (auto r = pi.add("asr", Arrays::makeFloat32(asr, {1, G, F})); !r) return fail(r.error());
  // The F0 and energy lengths are taken from the arrays themselves, so no ratio between them and F
  // is assumed here.
  if (auto r = pi.add("f0_pred", Arrays::makeFloat32(f0, {1, static_cast<int64_t>(f0.size())})); !r)
    return fail(r.error());
  if (auto r = pi.add("n_pred", Arrays::makeFloat32(energy, {1, static_cast<int64_t>(energy.size())})); !r)
    return fail(r.error());
  if (auto r = pi.add("ref", Arrays::makeFloat32(style.ref128, {1, 128})); !r) return fail(r.error());
  auto piOut = runStage(*decoderPre, pi, "decoder_pre");
  if (!piOut) return fail(piOut.error());
  auto xPreArray = singleOutput(*decoderPre, *piOut, "decoder_pre");
  if (!xPreArray) return fail(xPreArray.error());
  const auto xPre = Arrays::extractFloats(*xPreArray);
  // The values are handed on below as [1, 512, 2F], so the flat size must fit exactly: F = 100
  // needs 102400 values.
  if (xPre.size() != static_cast<size_t>(512) * 2 * static_cast<size_t>(F))
    return fail(StyleTTS2Errors::invalidTensorShape("decoder_pre", "[1, 512, " + std::to_string(2 * F) + "]",
                                                    describeShape(xPreArray->shape())));

  // 8. Upsampling decoder.
  auto decoderUpsample = m_store->decoderUpsample();
  if (!decoderUpsample) return fail(decoderUpsample.error());
  Inputs ui;
  if (auto r = ui.add("x_pre", Arrays::makeFloat32(xPre, {1, 512, 2 * F})); !r) return fail(r.error());
  if (auto r = ui.add("ref", Arrays::makeFloat32(style.ref128, {1, 128})); !r) return fail(r.error());
  if (auto r = ui.add("har_source", Arrays::makeFloat32(harmonic, {1, 1, static_cast<int64_t>(harmonic.size())})); !r)
    return fail(r.error());
  auto uiOut = runStage(*decoderUpsample, ui, "decoder_upsample");
  if (!uiOut) return fail(uiOut.error());
  auto waveArray = singleOutput(*decoderUpsample, *uiOut, "decoder_upsample");
  if (!waveArray) return fail(waveArray.error());
  std::vector<float> wave = Arrays::extractFloats(*waveArray);

  const auto trim = static_cast<size_t>(StyleTTS2Constants::tailTrimSamples);
  // The comparison guards the unsigned subtraction, which would wrap for a short wave. With a trim
  // of 50, 12000 samples become 11950, and 50 or fewer give an empty vector that is still returned
  // as success.
  wave.resize(wave.size() > trim ? wave.size() - trim : 0);
  return wave;
}

}  // namespace sonvexa::tts
