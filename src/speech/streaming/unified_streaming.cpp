/*
 * Plans the sample windows of live and offline audio, computes normalised mel features for one
 * window and decodes encoder output greedily into tokens. UnifiedStreamingWindower remembers how
 * far it has got and gives one window per call, while UnifiedBatchLayout derives all its starts
 * from the total length. UnifiedRnntDecoder carries the network state and the last token from one
 * decode call to the next, so frames must be passed in order, with reset() before an unrelated
 * stream.
 */
#include "speech/streaming/unified_streaming.h"

#include <cmath>

#include "speech/asr/asr_types.h"
#include "speech/foundation/ascii_text.h"
#include "speech/streaming/encoder_cache_manager.h"
#include "speech/streaming/tokenizer.h"

namespace sonvexa::streaming {

std::string unifiedPieceText(const std::string& piece) { return wordMarksAsBlanks(piece); }

std::string trimSpacesAndTabs(const std::string& s) { return std::string(trimBytes(s, " \t")); }

std::optional<UnifiedWindow> UnifiedStreamingWindower::nextWindow(std::int64_t total, bool isFinal) {
  // After the final window each further call yields nothing until reset().
  if (finalFlushEmitted) return std::nullopt;
  // With a chunk of 16000 samples and a look-ahead of 8000 the ends fall at 24000, 40000, 56000.
  // Adding the look-ahead once keeps each later end that far ahead of the chunk it serves.
  const std::int64_t step =
      consumedSamples == 0 ? config.chunkSamples() + config.rightSamples() : config.chunkSamples();
  const std::int64_t candidate = consumedSamples + step;
  std::int64_t end = 0;
  if (total >= candidate) {
    end = candidate;
  } else if (!isFinal) {
    return std::nullopt;
  } else if (consumedSamples < total || (consumedSamples == total && total >= 1)) {
    // The last window takes what is left, even less than a chunk. It is also issued when no new
    // sample has arrived since the previous window, because that one held back its look-ahead
    // frames. An empty stream gets no window.
    end = total;
  } else {
    return std::nullopt;
  }
  UnifiedWindow w;
  // `isFinal` alone does not end the stream: the window must also reach `total`. With the steps
  // above and a total of 50000 the ends are 24000, 40000 and 50000, and only the third has no
  // look-ahead, so the caller has to keep asking until nothing comes back.
  const bool final = isFinal && end >= total;
  if (final) finalFlushEmitted = true;
  w.rightContextFrames = final ? 0 : config.rightFrames;
  std::int64_t start = std::max<std::int64_t>(0, end - config.windowSamples());
  const std::int64_t fs = config.frameSamples;
  // Rounding up puts the start on a frame boundary, which makes startFrame exact, and never
  // lengthens the window. With 1280 samples per frame a start of 2000 becomes 2560, frame 2.
  if (start % fs != 0) start += fs - start % fs;
  w.startSample = start;
  w.endSample = end;
  w.startFrame = start / fs;
  consumedSamples = end;
  return w;
}

void UnifiedStreamingWindower::reset() {
  consumedSamples = 0;
  decodedFrames = 0;
  finalFlushEmitted = false;
}

std::int64_t UnifiedBatchLayout::windowSamples() const {
  // The integer division drops a partial frame: at 16000 Hz and 1280 samples per frame, 240000 /
  // 1280 gives 187 frames, or 239360 samples.
  return config.frameSamples * ((15 * config.sampleRate) / config.frameSamples);
}

std::int64_t UnifiedBatchLayout::overlapSamples() const {
  return config.frameSamples * (std::min(windowSamples() / 2, 2 * config.sampleRate) / config.frameSamples);
}

std::vector<std::int64_t> UnifiedBatchLayout::windowStarts(std::int64_t total) const {
  if (total < 1) return {};
  std::vector<std::int64_t> starts{0};
  const std::int64_t hop = windowSamples() - overlapSamples();
  // A hop of zero or less would keep the loop below from ending. A hop that reaches the end of the
  // audio means the first window already covers it.
  if (hop <= 0 || hop >= total) return starts;
  // c + overlapSamples() is where the previous window ends, so a start is kept only if audio
  // remains beyond that point. With a hop of 207360 and an overlap of 32000, a total of 440000
  // gives starts 0 and 207360; 414720 is dropped because the second window reaches 446720.
  for (std::int64_t c = hop; c < total; c += hop)
    if (c + overlapSamples() < total) starts.push_back(c);
  return starts;
}

// One frame per 160 samples plus one: a window of 16000 samples has 101 frames.
UnifiedMelExtractor::UnifiedMelExtractor(std::int64_t nMels, std::int64_t windowSamples)
    : m_nMels(nMels), m_windowSamples(windowSamples), m_totalFrames(windowSamples / 160 + 1) {
  AudioMelSpectrogram::Config config;
  config.nMels = static_cast<int>(nMels);
  m_mel = std::make_shared<AudioMelSpectrogram>(config);
}

Result<std::pair<MultiArray, MultiArray>> UnifiedMelExtractor::extract(const std::vector<float>& samples,
                                                                       std::int64_t validSampleCount) const {
  const auto flat = m_mel->computeFlatTransposed(samples, 0, AudioMelSpectrogram::PaddingMode::Center,
                                                 static_cast<int>(m_totalFrames));
  // The extra frame is not counted as valid: 8000 valid samples give 50 frames. With n at 0 the
  // loop below is skipped, which avoids dividing by zero, and the features stay zero.
  const std::int64_t n = std::clamp<std::int64_t>(validSampleCount / 160, 0, m_totalFrames);
  auto mel = createZeroArray({1, m_nMels, m_totalFrames}, DataType::Float32);
  if (!mel) return fail(mel.error());
  float* dst = mel->dataAs<float>();
  for (std::int64_t m = 0; m < m_nMels && n > 0; ++m) {
    auto at = [&](std::int64_t t) {
      // The front end's output is stored frame by frame, while the array filled below is stored
      // bin by bin, hence the two different index formulas.
      const auto i = static_cast<std::size_t>(t * m_nMels + m);
      return i < flat.mel.size() ? static_cast<double>(flat.mel[i]) : 0.0;
    };
    double sum = 0;
    for (std::int64_t t = 0; t < n; ++t) sum += at(t);
    const double mean = sum / static_cast<double>(n);
    double squares = 0;
    for (std::int64_t t = 0; t < n; ++t) squares += (at(t) - mean) * (at(t) - mean);
    // Sample deviation with divisor n - 1, or 1 for a single frame. The small addend keeps a
    // constant bin from dividing by zero. Two frames of 1 and 3 have mean 2 and deviation about
    // 1.414, and become about -0.707 and 0.707.
    const double deviation = std::sqrt(squares / static_cast<double>(n > 1 ? n - 1 : 1)) + 0.00001;
    for (std::int64_t t = 0; t < n; ++t) dst[m * m_totalFrames + t] = static_cast<float>((at(t) - mean) / deviation);
  }
  auto length = MultiArray::make({1}, DataType::Int32);
  if (!length) return fail(length.error());
  length->setValue(0, static_cast<double>(n));
  return std::pair{std::move(*mel), std::move(*length)};
}

Result<MultiArray> encoderFrame(const MultiArray& encoderOutput, std::int64_t t) {
  if (encoderOutput.rank() != 3 || t < 0 || t >= encoderOutput.shape()[2])
    return asr::failAsr(asr::AsrError::ProcessingFailed, "Encoder frame out of range");
  const std::int64_t d = encoderOutput.shape()[1], frames = encoderOutput.shape()[2];
  auto out = MultiArray::make({1, d, 1}, DataType::Float32);
  if (!out) return out;
  // The values of one frame lie `frames` apart: for D = 2, T = 3 and t = 1 the elements 1 and 4
  // are read.
  for (std::int64_t i = 0; i < d; ++i) out->setValue(i, encoderOutput.value(i * frames + t));
  return out;
}

Result<UnifiedRnntDecoder> UnifiedRnntDecoder::make(std::shared_ptr<const Model> decoder,
                                                    std::shared_ptr<const Model> jointDecision,
                                                    const UnifiedConfig& config) {
  UnifiedRnntDecoder d(std::move(decoder), std::move(jointDecision), config);
  if (auto r = d.reset(); !r) return fail(r.error());
  return d;
}

Result<void> UnifiedRnntDecoder::reset() {
  const Shape shape{m_config.decoderLayers, 1, m_config.decoderHidden};
  // Both arrays are created before either member changes, so a failed allocation leaves the old
  // state whole. The blank then serves as the start token.
  auto h = createZeroArray(shape, DataType::Float32);
  if (!h) return fail(h.error());
  auto c = createZeroArray(shape, DataType::Float32);
  if (!c) return fail(c.error());
  m_hState = std::move(*h);
  m_cState = std::move(*c);
  m_lastToken = static_cast<std::int32_t>(m_config.blankIdx);
  return {};
}

// Stores nothing in the object: the new state goes back in the Step, and the caller decides
// whether to keep it.
Result<UnifiedRnntDecoder::Step> UnifiedRnntDecoder::runDecoder(std::int32_t token, const MultiArray& h,
                                                                const MultiArray& c) const {
  auto targets = MultiArray::make({1, 1}, DataType::Int32);
  auto length = MultiArray::make({1}, DataType::Int32);
  if (!targets || !length) return fail(!targets ? targets.error() : length.error());
  targets->setValue(0, token);
  length->setValue(0, 1);
  DictionaryFeatureProvider in({{"targets", FeatureValue(*targets)},
                                {"target_length", FeatureValue(*length)},
                                {"h_in", FeatureValue(h)},
                                {"c_in", FeatureValue(c)}});
  auto out = m_decoder->predict(in);
  if (!out) return fail(out.error());
  const MultiArray *d = out->multiArray("decoder"), *ho = out->multiArray("h_out"), *co = out->multiArray("c_out");
  if (!d || !ho || !co) return asr::failAsr(asr::AsrError::ProcessingFailed, "Unified decoder failed");
  return Step{*d, *ho, *co};
}

Result<std::vector<UnifiedRnntDecoder::Emission>> UnifiedRnntDecoder::decode(const MultiArray& encoderOutput,
                                                                             std::int64_t fromFrame,
                                                                             std::int64_t toFrame,
                                                                             std::int64_t globalFrameOffset) {
  // The state kept between calls is the one from before m_lastToken was fed in, so the first step
  // runs that token again to recover the prediction output. The loop works on local copies, which
  // are stored only after the last frame has succeeded.
  std::int32_t token = m_lastToken;
  MultiArray h = m_hState, c = m_cState;
  auto step = runDecoder(token, h, c);
  if (!step) return fail(step.error());
  std::vector<Emission> emissions;
  for (std::int64_t t = fromFrame; t < toFrame; ++t) {
    auto frame = encoderFrame(encoderOutput, t);
    if (!frame) return fail(frame.error());
    // The limit ends a frame on which the joint network never answers blank.
    for (std::int64_t symbol = 0; symbol < m_config.maxSymbolsPerFrame; ++symbol) {
      DictionaryFeatureProvider in({{"encoder_step", FeatureValue(*frame)}, {"decoder_step", FeatureValue(step->out)}});
      auto joint = m_joint->predict(in);
      if (!joint) return fail(joint.error());
      const MultiArray* id = joint->multiArray("token_id");
      if (!id || id->count() < 1)
        return asr::failAsr(asr::AsrError::ProcessingFailed, "Unified joint decision missing token_id");
      const auto k = static_cast<std::int64_t>(id->value(0));
      // A blank moves on to the next frame and leaves `step` alone, since the prediction output
      // changes only with an emitted token.
      if (k == m_config.blankIdx) break;
      const MultiArray* prob = joint->multiArray("token_prob");
      // The frame is made absolute here: t = 5 with an offset of 2 is reported as 7. A missing
      // probability becomes 0.
      emissions.push_back(
          {k, t + globalFrameOffset, prob && prob->count() > 0 ? static_cast<float>(prob->value(0)) : 0.0f});
      token = static_cast<std::int32_t>(k);
      // h and c take the state from before the new token, which keeps them paired with `token` as
      // the next call expects.
      h = step->h;
      c = step->c;
      step = runDecoder(token, h, c);
      if (!step) return fail(step.error());
    }
  }
  m_lastToken = token;
  m_hState = h;
  m_cState = c;
  return emissions;
}

Result<VocabularyRescore> makeVocabularyRescore(const vocabulary::CustomVocabularyContext& vocabulary,
                                                const vocabulary::CtcModels& ctcModels,
                                                std::optional<vocabulary::VocabularyRescorer::Config> config) {
  auto session = vocabulary::VocabularyBoostingSession::create(
      vocabulary, ctcModels, config.value_or(vocabulary::VocabularyBoostingSession::itnDefaultConfig()));
  if (!session) return fail(session.error());
  // std::function needs a copyable callable, so the closure holds a shared pointer. Its copies use
  // one session, which lives as long as the last of them.
  auto shared = std::make_shared<const vocabulary::VocabularyBoostingSession>(std::move(*session));
  return VocabularyRescore([shared](const std::string& text, const std::vector<asr::TokenTiming>& timings,
                                    const std::vector<float>& audio) { return shared->rescore(text, timings, audio); });
}

}  // namespace sonvexa::streaming
