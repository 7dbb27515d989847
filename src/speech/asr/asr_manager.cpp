/*
 * Turns speech samples into text with a time span and confidence for each token, by running the
 * loaded models over fixed-size windows. Buffers and files are first brought to samples, or a long
 * file stays on disk, and audio longer than one window goes to ChunkProcessor together with the
 * manager itself. A single window passes through preprocessor, encoder (when the model has one)
 * and decoder, and an empty decode may be repeated under other length policies. Models, vocabulary
 * and punctuation ids are replaced together under one mutex, and each pass works on a snapshot of
 * them. Models must be given at construction or through loadModels before transcribing, otherwise
 * the call fails with NotInitialized.
 */
#include "speech/asr/asr_manager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "speech/asr/chunk_processor.h"
#include "speech/asr/text_utils.h"
#include "speech/foundation/asr_constants.h"
#include "speech/foundation/ml/ml_array_cache.h"

namespace sonvexa::asr {

namespace {

// From this many encoder frames on, padToEncoderFrames leaves the sample count unrounded.
constexpr int kFramePaddingLimit = 188;
constexpr int kTrimmedTailSamples = 3200;
// Serves twice: windows with fewer valid samples than this (2 s at 16000 per second) are not
// retried, and a trimmed tail does not cut below it, apart from rounding down to a whole frame.
constexpr int kMinRecoverySamples = 32000;
// The float nearest to 0.003, widened to double, so it is not exactly the double 0.003; rewriting
// it as a plain double would move the limit slightly.
constexpr double kMinRecoveryRms = static_cast<double>(0.003f);

// Rounds up, so a single sample past a frame boundary adds a whole frame, while an exact multiple
// adds none.
int ceilFrames(double samples) { return static_cast<int>(std::ceil(samples / kSamplesPerEncoderFrame)); }

// Takes the list by value because it sorts it; the fixed order keeps the error text independent of
// how the features are stored. The names "b" and "a" give "a, b".
std::string joinedSorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string s;
  for (std::size_t i = 0; i < names.size(); ++i) s += (i ? ", " : "") + names[i];
  return s;
}

// Replaces the mel length with the size of the mel array's third dimension, so the encoder treats
// padded frames as valid too. Input without both features, or with a mel array that is not of rank
// 3, comes back unchanged, and the policy then has no effect at this point.
Result<DictionaryFeatureProvider> applyFullMelLength(const DictionaryFeatureProvider& input) {
  const MultiArray* mel = input.multiArray("mel");
  const MultiArray* melLength = input.multiArray("mel_length");
  if (!mel || !melLength || mel->rank() != 3) return input;
  // A new array is filled instead of the existing one, so the length held by `input` keeps its
  // value.
  auto full = MultiArray::make(melLength->shape(), melLength->dataType());
  if (!full) return fail(full.error());
  full->setValue(0, static_cast<double>(mel->shape()[2]));
  DictionaryFeatureProvider out = input;
  out.set("mel_length", *full);
  return out;
}

}  // namespace

// Joins the names of the set bits with "+", in the fixed order of the list, for example
// "encoderFull+trimmedTail". No bits set means the real lengths are used, which reads "actual".
std::string InferenceLengthPolicy::description() const {
  std::string s;
  for (auto [bit, name] : {std::pair{kEncoderFull, "encoderFull"},
                           {kPreprocessorFull, "preprocessorFull"},
                           {kTrimmedTail, "trimmedTail"}}) {
    if (rawValue & bit) s += (s.empty() ? "" : "+") + std::string(name);
  }
  return s.empty() ? "actual" : s;
}

// The values are bit sets: three single changes come first, then bit 4 combined with bit 1 (5) and
// with bit 2 (6). The order matters, because executeWindowWithRecovery takes the first acceptable
// retry and does not compare the rest.
const std::vector<InferenceLengthPolicy>& InferenceLengthPolicy::retryOrder() {
  static const std::vector<InferenceLengthPolicy> kOrder{{1}, {2}, {4}, {5}, {6}};
  return kOrder;
}

const std::set<int>& defaultPunctuationTokenIds() {
  static const std::set<int> kIds(ASRConstants::punctuationTokens.begin(), ASRConstants::punctuationTokens.end());
  return kIds;
}

std::set<int> punctuationTokenIdsIn(const Vocabulary& vocabulary) {
  return ASRConstants::punctuationTokenIds(vocabulary);
}

AsrManager::AsrManager(AsrConfig config, std::optional<AsrModels> models)
    : m_config(config.normalized()),
      m_vocabulary(std::make_shared<const Vocabulary>()),
      m_punctuation(std::make_shared<const std::set<int>>(defaultPunctuationTokenIds())) {
  // The first transcription then finds its window, length and state arrays ready.
  MLArrayCache::shared().prewarm({{{1, kModelInputSamples}, DataType::Float32},
                                  {{1}, DataType::Int32},
                                  {{2, 1, kDecoderWidth}, DataType::Float32}});
  // A reader of the progress stream finds one open before the first transcription.
  (void)m_progressEmitter.start();
  // Needs no lock, since no other thread can hold the object during construction. The models are
  // moved last because the two lines before still read their vocabulary.
  if (models) {
    m_vocabulary = std::make_shared<const Vocabulary>(models->vocabulary);
    m_punctuation = std::make_shared<const std::set<int>>(punctuationTokenIdsIn(models->vocabulary));
    m_models = std::move(models);
  }
}

void AsrManager::loadModels(AsrModels models) {
  m_logger.info("Loading AsrManager with provided models");
  {
    // One lock covers all three members, so a snapshot cannot pair the new models with the old
    // vocabulary. As in the constructor, the move has to come after the vocabulary has been read.
    std::lock_guard lock(m_mutex);
    m_vocabulary = std::make_shared<const Vocabulary>(models.vocabulary);
    m_punctuation = std::make_shared<const std::set<int>>(punctuationTokenIdsIn(models.vocabulary));
    m_models = std::move(models);
  }
  m_logger.info("AsrManager loaded successfully with provided models");
}

// Only empties the shared array pool; the models stay loaded and transcription can go on.
void AsrManager::reset() { MLArrayCache::shared().clear(); }

// Drops the models, so later calls fail with NotInitialized until loadModels runs again. The
// vocabulary and punctuation ids stay, so convertTokensToText still works. The lock is released
// before the pool is cleared.
void AsrManager::cleanup() {
  {
    std::lock_guard lock(m_mutex);
    m_models.reset();
  }
  MLArrayCache::shared().clear();
  m_logger.info("AsrManager resources cleaned up");
}

// Copies all three members under one lock, so a pass does not hold the mutex while it predicts and
// is not affected by a loadModels or cleanup that happens meanwhile.
AsrManager::Snapshot AsrManager::snapshot() const {
  std::lock_guard lock(m_mutex);
  return {m_models, m_vocabulary, m_punctuation};
}

bool AsrManager::isAvailable() const {
  std::lock_guard lock(m_mutex);
  if (!m_models) return false;
  const AsrModels& m = *m_models;
  if (!m.decoder || !m.joint || !m.preprocessor) return false;
  // TdtCtc110m may come without a separate encoder, because executeWindowPass then reads the
  // encoder features from the preprocessor's output. Every other version needs one.
  return m.version == AsrModelVersion::TdtCtc110m || m.encoder != nullptr;
}

int AsrManager::decoderLayerCount() const {
  std::lock_guard lock(m_mutex);
  return m_models ? decoderLayers(m_models->version) : 2;
}

// A configured override wins, whatever is loaded. Otherwise the answer is false only for a loaded
// v3 family model, and true while nothing is loaded.
bool AsrManager::usesMelChunkContext() const {
  if (m_config.melChunkContextOverride) return *m_config.melChunkContextOverride;
  std::lock_guard lock(m_mutex);
  return !m_models || !isV3Family(m_models->version);
}

std::optional<AsrModels> AsrManager::models() const {
  std::lock_guard lock(m_mutex);
  return m_models;
}

std::shared_ptr<const Vocabulary> AsrManager::vocabulary() const {
  std::lock_guard lock(m_mutex);
  return m_vocabulary;
}

std::shared_ptr<const std::set<int>> AsrManager::punctuationTokenIds() const {
  std::lock_guard lock(m_mutex);
  return m_punctuation;
}

// Ids that the vocabulary lacks are skipped silently, unlike in makeTokenTimings, which gives them
// a placeholder text. Markers become spaces only after joining, and the blanks at both ends are
// then removed.
std::string AsrManager::convertTokensToText(const std::vector<int>& ids) const {
  if (ids.empty()) return {};
  auto vocab = vocabulary();
  std::string joined;
  for (int id : ids) {
    auto it = vocab->find(id);
    if (it != vocab->end()) joined += it->second;
  }
  return trimBlanks(markersToSpaces(joined));
}

// Builds one timing per token, ordered by frame, at 0.08 s per frame. Frames and confidences must
// match the tokens in number, otherwise the result is empty; durations are optional, and a shorter
// list cuts the result to its length.
std::vector<TokenTiming> AsrManager::makeTokenTimings(const std::vector<int>& tokenIds, const std::vector<int>& frames,
                                                      const std::vector<float>& confidences,
                                                      const std::vector<int>& durations) const {
  if (tokenIds.empty() || frames.size() != tokenIds.size() || confidences.size() != tokenIds.size()) {
    return {};
  }
  const bool hasDurations = !durations.empty();
  std::size_t n = std::min(tokenIds.size(), frames.size());
  if (hasDurations) n = std::min(n, durations.size());
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  // Sorts indices instead of the lists, so that token, frame, confidence and duration stay
  // matched. The stable sort keeps tokens of the same frame in decoding order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return frames[a] < frames[b]; });

  // Read on every call so a test or a tuning run can move token starts without a restart.
  int delay = 1;
  if (const char* env = std::getenv("TDT_EMISSION_DELAY_FRAMES")) {
    char* end = nullptr;
    const long v = std::strtol(env, &end, 10);
    // The value counts only when the whole string is a number: "2" gives a delay of 2, while "2x"
    // or an empty string leaves it at 1.
    if (end != env && *end == '\0') delay = static_cast<int>(v);
  }
  auto vocab = vocabulary();
  std::vector<TokenTiming> out;
  out.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t i = order[k];
    // The delay moves the start earlier, but not below zero: with a delay of 1, frame 10 starts at
    // 0.72 s and frame 0 at 0.
    const double start = std::max(0, frames[i] - delay) * 0.08;
    const int duration = hasDurations ? durations[i] : 0;
    double end;
    if (hasDurations && duration > 0) {
      // A known duration sets the end: a start of 0.72 s and a duration of 3 frames end at 0.96 s.
      end = start + std::max(0.08, duration * 0.08);
    } else if (k + 1 < n) {
      // Without a duration the token lasts until the next one starts, and at least one frame. From
      // frame 10 to a next token at frame 12 that is 0.72 to 0.88 s; if both share frame 10, the
      // end is 0.80 s.
      end = std::max(std::max(0, frames[order[k + 1]] - delay) * 0.08, start + 0.08);
    } else {
      end = start + 0.08;
    }
    auto it = vocab->find(tokenIds[i]);
    std::string text = it != vocab->end() ? it->second : "token_" + std::to_string(tokenIds[i]);
    out.push_back({markersToSpaces(text), tokenIds[i], start, std::max(end, start + 0.001), confidences[i]});
  }
  return out;
}

float AsrManager::averageTokenConfidence(std::size_t tokenCount, bool textIsEmpty,
                                         const std::vector<float>& confidences) const {
  if (textIsEmpty) return 0.1f;
  if (confidences.empty() || confidences.size() != tokenCount) {
    m_logger.warning("Expected token confidences but got none - this should not happen");
    return 0.5f;
  }
  float sum = 0;
  for (float c : confidences) sum += c;
  return std::clamp(sum / static_cast<float>(confidences.size()), 0.1f, 1.0f);
}

// Pads with silence to the next whole encoder frame and returns the count that is to be treated as
// valid audio. When disabled, already aligned or at the frame limit, samples and count are
// returned as they came.
std::pair<std::vector<float>, int> AsrManager::padToEncoderFrames(std::vector<float> samples, bool enabled) {
  const int count = static_cast<int>(samples.size());
  if (!enabled) return {std::move(samples), count};
  const int frames = ceilFrames(count);
  const int aligned = frames * kSamplesPerEncoderFrame;
  if (count < aligned && frames < kFramePaddingLimit) {
    samples.resize(static_cast<std::size_t>(aligned), 0.0f);
    return {std::move(samples), aligned};
  }
  return {std::move(samples), count};
}

// Decides whether an empty decode deserves a retry: the valid part must be long enough and its
// root mean square loud enough. A steady level of 0.01 passes, one of 0.001 does not. A negative
// valid length counts as zero, and one beyond the window is cut to it.
bool AsrManager::hasSpeechForLengthRecovery(const std::vector<float>& samples, std::optional<int> validLength) {
  const std::size_t n = std::min(
      samples.size(), static_cast<std::size_t>(std::max(0, validLength.value_or(static_cast<int>(samples.size())))));
  if (n < kMinRecoverySamples) return false;
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(samples[i] * samples[i]);
  return std::sqrt(sum / static_cast<double>(n)) >= kMinRecoveryRms;
}

bool AsrManager::isAcceptableLengthRecovery(const TdtHypothesis& h) {
  if (h.ySequence.size() < 2 || h.tokenConfidences.empty()) return false;
  float sum = 0;
  for (float c : h.tokenConfidences) sum += c;
  return sum / static_cast<float>(h.tokenConfidences.size()) >= 0.7f;
}

// Finds a value for each input the encoder declares, preferring the preprocessor's output and
// falling back to the preprocessor's own input. If the primary has them all it is returned whole,
// extra features included; otherwise the result holds just the declared names.
Result<DictionaryFeatureProvider> AsrManager::prepareEncoderInput(const Model& encoder,
                                                                  const DictionaryFeatureProvider& primary,
                                                                  const DictionaryFeatureProvider& fallback) const {
  const auto& inputs = encoder.description().inputs();
  bool missing = false;
  for (const auto& d : inputs) missing = missing || !primary.featureValue(d.name);
  if (!missing) return primary;
  DictionaryFeatureProvider out;
  for (const auto& d : inputs) {
    const FeatureValue* v = primary.featureValue(d.name);
    if (!v) v = fallback.featureValue(d.name);
    if (!v) {
      return failAsr(AsrError::ProcessingFailed, "Missing required encoder input: " + d.name +
                                                     ". Available inputs: " + joinedSorted(primary.featureNames()) +
                                                     ", fallback inputs: " + joinedSorted(fallback.featureNames()));
    }
    out.set(d.name, *v);
  }
  return out;
}

// Runs one window through the models under one length policy and decodes it into `state`, which
// the decoder may change. A caller that might want to repeat the window must therefore copy the
// state beforehand, as executeWindowWithRecovery does.
Result<AsrManager::WindowPass> AsrManager::executeWindowPass(const std::vector<float>& samples,
                                                             std::optional<int> validLength,
                                                             std::optional<int> encoderFrameCount,
                                                             InferenceLengthPolicy policy, TdtDecoderState& state,
                                                             const DecodeContext& ctx) const {
  const int total = static_cast<int>(samples.size());
  const int validSamples = validLength.value_or(total);
  int effectiveValid = validSamples;
  int trimmed = 0;
  const bool trimTail = policy.contains(InferenceLengthPolicy::kTrimmedTail);

  // The audio input is borrowed from the shared pool so windows of one size reuse one buffer;
  // it goes back on every way out of the pass.
  auto audio = MLArrayCache::shared().getArray({1, total}, DataType::Float32);
  if (!audio) return fail(audio.error());
  struct GiveBack {
    MultiArray array;
    ~GiveBack() { MLArrayCache::shared().returnArray(std::move(array)); }
  } giveBack{*audio};
  float* audioData = audio->dataAs<float>();
  // The borrowed buffer may hold an earlier window's audio; the copy covers its whole length, so
  // nothing of that remains.
  std::copy(samples.begin(), samples.end(), audioData);
  if (trimTail) {
    // Cuts 3200 samples from the valid end, not going below 32000, then rounds down to a whole
    // frame. With 40000 valid samples the cut is at 36800 before rounding, with 33000 at 32000.
    // The retry path admits only windows with at least 32000 valid samples, so the cut stays
    // within the valid part.
    trimmed = std::max(validSamples - kTrimmedTailSamples, kMinRecoverySamples) / kSamplesPerEncoderFrame *
              kSamplesPerEncoderFrame;
    if (trimmed < total) std::fill(audioData + trimmed, audioData + std::min(validSamples, total), 0.0f);
    effectiveValid = trimmed;
  }
  auto length = MultiArray::make({1}, DataType::Int32);
  if (!length) return fail(length.error());
  // With the full preprocessor length and a trimmed tail together, the tail is silenced but still
  // counted in the length.
  length->dataAs<std::int32_t>()[0] =
      policy.contains(InferenceLengthPolicy::kPreprocessorFull) ? total : effectiveValid;
  DictionaryFeatureProvider preInput;
  preInput.set("audio_signal", *audio);
  preInput.set("audio_length", *length);

  // Must live until the decoder returns, since the vocabulary and punctuation are passed to it as
  // plain pointers into this snapshot.
  const Snapshot snap = snapshot();
  if (!snap.models || !snap.models->preprocessor) return failAsr(AsrError::NotInitialized);
  const AsrModels& models = *snap.models;
  // A stop request is looked at before each prediction; one that arrives during a prediction takes
  // effect at the next check.
  if (ctx.stop.stop_requested()) return failAsr(AsrError::Cancelled);
  auto preOutput = models.preprocessor->predict(preInput);
  if (!preOutput) return fail(preOutput.error());

  DictionaryFeatureProvider encoderOutput;
  if (models.encoder) {
    auto encoderInput = prepareEncoderInput(*models.encoder, *preOutput, preInput);
    if (!encoderInput) return fail(encoderInput.error());
    if (policy.contains(InferenceLengthPolicy::kEncoderFull)) {
      encoderInput = applyFullMelLength(*encoderInput);
      if (!encoderInput) return fail(encoderInput.error());
    }
    if (ctx.stop.stop_requested()) return failAsr(AsrError::Cancelled);
    auto out = models.encoder->predict(*encoderInput);
    if (!out) return fail(out.error());
    encoderOutput = std::move(*out);
  } else {
    // Without a separate encoder the preprocessor's output already carries the "encoder" and
    // "encoder_length" features read below.
    encoderOutput = std::move(*preOutput);
  }
  const MultiArray* encoder = encoderOutput.multiArray("encoder");
  if (!encoder) return failAsr(AsrError::ProcessingFailed, "Invalid encoder output");
  const MultiArray* encoderLength = encoderOutput.multiArray("encoder_length");
  if (!encoderLength || encoderLength->count() < 1) {
    return failAsr(AsrError::ProcessingFailed, "Invalid encoder output length");
  }
  const int sequenceLength = static_cast<int>(encoderLength->value(0));

  int frames;
  // The trimmed length takes precedence over a frame count given by the caller, which would still
  // include the silenced tail. `trimmed` is a whole number of frames, so rounding up adds nothing
  // here.
  if (trimTail) {
    frames = ceilFrames(trimmed);
  } else if (encoderFrameCount) {
    frames = *encoderFrameCount;
  } else {
    frames = ceilFrames(validSamples);
  }
  if (!models.decoder || !models.joint) return failAsr(AsrError::NotInitialized);

  // A copy is adjusted to the loaded version, because the pass is const and m_config may have been
  // set up for another model. It is normalized again after each change to keep dependent settings
  // in agreement.
  AsrConfig config = m_config;
  const AsrModelVersion version = models.version;
  if (config.tdtConfig.blankId != blankId(version)) {
    config.tdtConfig.blankId = blankId(version);
    config = config.normalized();
  }
  if (config.encoderHiddenSize != encoderHiddenSize(version)) {
    config.encoderHiddenSize = encoderHiddenSize(version);
    config = config.normalized();
  }
  DecodeContext decodeCtx = ctx;
  // Stays null for models outside the v3 family. These also lose the language hint and the phrase
  // boost below, so both options affect v3 decoding only.
  const Vocabulary* vocab = nullptr;
  if (isV3Family(version)) {
    vocab = snap.vocabulary.get();
  } else {
    if (ctx.language) {
      if (version == AsrModelVersion::TdtJa) {
        m_logger.debug(
            "Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports "
            "Latin/Cyrillic only; Japanese output is always kept.");
      } else {
        m_logger.debug(
            "Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded "
            "model is " +
            std::string(versionName(version)) + ".");
      }
    }
    if (version != AsrModelVersion::TdtJa) config = config.withBlankId1024();
    decodeCtx.language.reset();
    decodeCtx.phraseBoost.reset();
  }
  TdtDecoder decoder(config);
  auto hyp = decoder.decode(*encoder, sequenceLength, frames, *models.decoder, *models.joint, state, decodeCtx, vocab,
                            snap.punctuation.get());
  if (!hyp) return fail(hyp.error());
  return WindowPass{std::move(*hyp), sequenceLength};
}

// Runs the window normally and, if a v3 family model returns nothing although speech is audible,
// repeats it under each retry policy until one result is acceptable. On success the caller's state
// is the one left by the accepted pass.
Result<AsrManager::WindowPass> AsrManager::executeWindowWithRecovery(const std::vector<float>& samples,
                                                                     std::optional<int> validLength,
                                                                     std::optional<int> encoderFrameCount,
                                                                     TdtDecoderState& state,
                                                                     const DecodeContext& ctx) const {
  // The snapshot is taken before the first pass; the speech test reads the whole window, so it
  // only runs when that pass came back empty (the outcome is the same).
  std::optional<TdtDecoderState> snapshotState;
  {
    const auto m = models();
    if (m && isV3Family(m->version)) {
      auto copied = state.copy();
      if (!copied) return fail(copied.error());
      snapshotState = std::move(*copied);
    }
  }
  auto first = executeWindowPass(samples, validLength, encoderFrameCount, {}, state, ctx);
  if (!first) return first;
  // Suppressed tokens mean the decoder did recognise something and filtered it out, so such an
  // empty result stands and is not retried.
  if (!first->hypothesis.ySequence.empty() || !first->hypothesis.suppressedTokens.empty() || !snapshotState ||
      !hasSpeechForLengthRecovery(samples, validLength)) {
    return first;
  }
  for (const InferenceLengthPolicy& policy : InferenceLengthPolicy::retryOrder()) {
    // Each retry starts from a fresh copy of the state before the window; otherwise it would
    // continue from what the first pass or a rejected retry left behind.
    auto retryState = snapshotState->copy();
    if (!retryState) return fail(retryState.error());
    auto retry = executeWindowPass(samples, validLength, encoderFrameCount, policy, *retryState, ctx);
    // An error in a retry, cancellation included, ends the window with that error instead of
    // returning the empty first result.
    if (!retry) return retry;
    if (!isAcceptableLengthRecovery(retry->hypothesis)) continue;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", validLength.value_or(static_cast<int>(samples.size())) / 16000.0);
    m_logger.info("Empty decode of " + std::string(seconds) + " s of speech recovered with the " +
                  policy.description() +
                  " length policy (#909): " + std::to_string(retry->hypothesis.ySequence.size()) + " tokens");
    // Replaces what the empty first pass left in the caller's state, and gives the hypothesis the
    // same state, so that both continue from the accepted decode.
    state = std::move(*retryState);
    retry->hypothesis.decState = state;
    return retry;
  }
  // No retry was acceptable: the empty result is returned, with the state as the first pass left
  // it.
  return first;
}

Result<AsrResult> AsrManager::transcribeCore(std::vector<float> samples, TdtDecoderState& state,
                                             const TranscribeOptions& options) {
  if (!isAvailable()) return failAsr(AsrError::NotInitialized);
  const std::int64_t sampleCount = static_cast<std::int64_t>(samples.size());
  // Rejects audio shorter than 0.3 s, empty input included; at a sample rate of 16000 that means
  // fewer than 4800 samples.
  if (sampleCount < static_cast<std::int64_t>(m_config.sampleRate * 0.3)) {
    return failAsr(AsrError::InvalidAudioData);
  }
  const auto startTime = std::chrono::steady_clock::now();
  // Audio that exactly fills the model input still takes the single pass. On the chunked path the
  // caller's decoder state is not passed on and stays untouched.
  if (sampleCount > kModelInputSamples) {
    ArrayAudioSampleSource source(std::move(samples));
    ChunkProcessor processor(source);
    return processor.process(*this, startTime, options);
  }

  // The valid count must be taken before the window is filled up to the model's fixed input size,
  // otherwise the added silence would count as audio.
  auto [window, validSampleCount] = padToEncoderFrames(std::move(samples), true);
  window.resize(kModelInputSamples, 0.0f);
  DecodeContext ctx;
  ctx.isFinal = true;
  ctx.language = options.language;
  ctx.phraseBoost = options.phraseBoost;
  ctx.stop = options.stop;
  auto pass = executeWindowWithRecovery(window, validSampleCount, std::nullopt, state, ctx);
  if (!pass) return fail(pass.error());
  const TdtHypothesis& h = pass->hypothesis;

  AsrResult result;
  result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
  result.text = convertTokensToText(h.ySequence);
  result.tokenTimings = makeTokenTimings(h.ySequence, h.timestamps, h.tokenConfidences, h.tokenDurations);
  // The text is trimmed for the emptiness test only, so a result of nothing but whitespace gets
  // the confidence of empty text.
  result.confidence =
      averageTokenConfidence(h.ySequence.size(), trimWhitespaceAndNewlines(result.text).empty(), h.tokenConfidences);
  // Uses the count from before padding, so the added silence does not lengthen the reported
  // duration.
  result.duration = static_cast<double>(sampleCount) / m_config.sampleRate;
  return result;
}

std::shared_ptr<ProgressStream> AsrManager::transcriptionProgressStream() { return m_progressEmitter.start(); }

// Sends each progress value to the manager's stream first and then to the caller's own callback,
// if set. The callback is captured by copy but the manager by pointer, so the returned options
// must not outlive the manager.
TranscribeOptions AsrManager::reportingToEmitter(const TranscribeOptions& options) {
  TranscribeOptions reporting = options;
  reporting.progress = [this, caller = options.progress](double fraction) {
    m_progressEmitter.report(fraction);
    if (caller) caller(fraction);
  };
  return reporting;
}

// Only audio longer than one window reports progress: 0 before the work and 1 after success. On
// failure the stream receives the error and the callback gets no final 1.
Result<AsrResult> AsrManager::transcribe(std::vector<float> samples, TdtDecoderState& state,
                                         const TranscribeOptions& options) {
  const bool longRun = samples.size() > static_cast<std::size_t>(kModelInputSamples);
  if (!longRun) return transcribeCore(std::move(samples), state, options);
  (void)m_progressEmitter.start();
  if (options.progress) options.progress(0.0);
  auto result = transcribeCore(std::move(samples), state, reportingToEmitter(options));
  if (!result) {
    m_progressEmitter.fail(result.error());
    return result;
  }
  m_progressEmitter.finish();
  if (options.progress) options.progress(1.0);
  return result;
}

Result<AsrResult> AsrManager::transcribe(const PcmBuffer& buffer, TdtDecoderState& state,
                                         const TranscribeOptions& options) {
  auto samples = m_audioConverter.resampleBuffer(buffer);
  if (!samples) return fail(samples.error());
  return transcribe(std::move(*samples), state, options);
}

Result<AsrResult> AsrManager::transcribe(const std::filesystem::path& file, TdtDecoderState& state,
                                         AudioFileReader& reader, const TranscribeOptions& options) {
  if (m_config.streamingEnabled) {
    auto estimate = reader.estimatedSampleCount(file, m_config.sampleRate);
    if (!estimate) return fail(estimate.error());
    // Only an estimate strictly above the threshold stays on disk; at or below it the file is read
    // into memory. That path also takes over when streaming is disabled.
    if (m_config.streamingThreshold < *estimate) {
      return transcribeDiskBacked(file, state, reader, options);
    }
  }
  auto samples = reader.readAll(file, m_config.sampleRate);
  if (!samples) return fail(samples.error());
  return transcribe(std::move(*samples), state, options);
}

// The decoder state is unnamed because the chunk processor is not given it, so the caller's state
// does not change here.
Result<AsrResult> AsrManager::transcribeDiskBacked(const std::filesystem::path& file, TdtDecoderState&,
                                                   AudioFileReader& reader, const TranscribeOptions& options) {
  if (!isAvailable()) return failAsr(AsrError::NotInitialized);
  const auto startTime = std::chrono::steady_clock::now();
  auto source = reader.openDiskBacked(file, m_config.sampleRate);
  if (!source) return fail(source.error());
  const std::int64_t count = (*source)->sampleCount();
  if (count < static_cast<std::int64_t>(m_config.sampleRate * 0.3)) {
    return failAsr(AsrError::InvalidAudioData);
  }
  // Every file on this path goes through the chunk processor, even one that fits a single window;
  // the flag decides only whether a progress run is opened and closed around it.
  const bool longRun = count > kModelInputSamples;
  if (longRun) {
    (void)m_progressEmitter.start();
    if (options.progress) options.progress(0.0);
  }
  // The source is declared earlier and is therefore destroyed after the processor that reads from
  // it.
  ChunkProcessor processor(**source);
  auto result = processor.process(*this, startTime, reportingToEmitter(options));
  if (!longRun) return result;
  if (!result) {
    m_progressEmitter.fail(result.error());
    return result;
  }
  m_progressEmitter.finish();
  if (options.progress) options.progress(1.0);
  return result;
}

}  // namespace sonvexa::asr
