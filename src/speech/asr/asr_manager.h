#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "speech/asr/asr_models.h"
#include "speech/asr/asr_types.h"
#include "speech/asr/audio_sample_source.h"
#include "speech/asr/tdt_decoder.h"
#include "speech/asr/tdt_state.h"
#include "speech/asr/vocabulary/phrase_boost.h"
#include "speech/asr/window_seam.h"
#include "speech/foundation/app_logger.h"
#include "speech/foundation/audio_converter.h"
#include "speech/foundation/audio_format.h"
#include "speech/foundation/progress_emitter.h"

namespace sonvexa::asr {

inline constexpr int kSamplesPerEncoderFrame = 1280;
inline constexpr int kModelInputSamples = 240000;

// Length settings of one window pass; the empty set means the real lengths.
struct InferenceLengthPolicy {
  static constexpr std::int64_t kEncoderFull = 1;
  static constexpr std::int64_t kPreprocessorFull = 2;
  static constexpr std::int64_t kTrimmedTail = 4;
  std::int64_t rawValue = 0;

  bool contains(std::int64_t member) const { return (rawValue & member) == member; }
  bool empty() const { return rawValue == 0; }
  // Members joined by "+" in the order encoderFull, preprocessorFull, trimmedTail; "actual"
  // for the empty set.
  std::string description() const;
  // The five retries of an empty decode, in order.
  static const std::vector<InferenceLengthPolicy>& retryOrder();
  bool operator==(const InferenceLengthPolicy&) const = default;
};

// What a transcription call carries besides its audio.
struct TranscribeOptions {
  std::optional<Language> language;
  std::shared_ptr<const vocabulary::PhraseBoost> phraseBoost;
  std::stop_token stop;
  // Fractions in [0, 1] of a long transcription, from whatever thread decodes.
  std::function<void(double)> progress;
};

// The batch recogniser: one loaded model set and its settings. Methods may be called from any
// thread; model fields are read under a lock and loaded models are shared, immutable objects.
class AsrManager {
 public:
  explicit AsrManager(AsrConfig config = {}, std::optional<AsrModels> models = {});

  void loadModels(AsrModels models);
  // Empties the shared array pool; the recogniser keeps its models.
  void reset();
  // Drops the model set and empties the shared array pool; vocabulary and punctuation ids stay.
  void cleanup();
  bool isAvailable() const;
  int decoderLayerCount() const;
  bool usesMelChunkContext() const;
  const AsrConfig& config() const { return m_config; }
  std::optional<AsrModels> models() const;
  std::shared_ptr<const Vocabulary> vocabulary() const;
  std::shared_ptr<const std::set<int>> punctuationTokenIds() const;

  std::string convertTokensToText(const std::vector<int>& ids) const;
  std::vector<TokenTiming> makeTokenTimings(const std::vector<int>& tokenIds, const std::vector<int>& frames,
                                            const std::vector<float>& confidences,
                                            const std::vector<int>& durations) const;
  float averageTokenConfidence(std::size_t tokenCount, bool textIsEmpty, const std::vector<float>& confidences) const;

  struct WindowPass {
    TdtHypothesis hypothesis;
    int encoderSequenceLength = 0;
  };
  // One window through preprocessor, encoder and decoder. `samples` is already padded to the
  // model input. Errors: NotInitialized for missing models, ProcessingFailed for a bad encoder
  // output or a missing encoder input, Cancelled, and model errors unchanged.
  Result<WindowPass> executeWindowPass(const std::vector<float>& samples, std::optional<int> validLength,
                                       std::optional<int> encoderFrameCount, InferenceLengthPolicy policy,
                                       TdtDecoderState& state, const DecodeContext& context) const;
  // The pass, retried under the other length policies when a v3-family window with speech
  // decodes to nothing; the first confident retry and its decoder state are kept.
  Result<WindowPass> executeWindowWithRecovery(const std::vector<float>& samples, std::optional<int> validLength,
                                               std::optional<int> encoderFrameCount, TdtDecoderState& state,
                                               const DecodeContext& context) const;

  static bool hasSpeechForLengthRecovery(const std::vector<float>& samples, std::optional<int> validLength);
  static bool isAcceptableLengthRecovery(const TdtHypothesis& hypothesis);
  // Zero-fills up to whole encoder frames while that stays below 188 frames.
  static std::pair<std::vector<float>, int> padToEncoderFrames(std::vector<float> samples, bool enabled);

  // One window of the sliding-window recogniser (at most 240000 samples; a first window, with
  // no previous tokens, is aligned to whole encoder frames). With previous tokens and frames
  // the decoder state is replaced by a fresh one and the whole window is decoded, tokens
  // counting from 5 frames before the last previous word; the seam is then reconciled against
  // the previous tokens (global frames; the window starts at `windowStartFrame`). Errors of
  // the pass come back unchanged; a longer window fails with ProcessingFailed.
  Result<WindowTranscription> transcribeWindow(std::vector<float> samples, TdtDecoderState& state,
                                               const std::vector<int>& previousTokens,
                                               const std::optional<std::vector<int>>& previousTimestamps,
                                               int windowStartFrame, bool isLastChunk,
                                               std::optional<Language> language = {},
                                               std::shared_ptr<const vocabulary::PhraseBoost> phraseBoost = {},
                                               std::stop_token stop = {});

  // The progress of long transcriptions (more than 240000 samples, or samples of a disk-backed
  // file): the stream of the run under way, or a new one that has already received 0.0. A run
  // writes its fractions and 1.0 and ends, or ends with the transcription's error; the next
  // read after it starts a fresh stream.
  std::shared_ptr<ProgressStream> transcriptionProgressStream();

  // Whole recordings of 16 kHz mono samples: one pass up to 15 s, overlapping chunks beyond.
  // NotInitialized without models (checked first), InvalidAudioData below 0.3 s.
  Result<AsrResult> transcribe(std::vector<float> samples, TdtDecoderState& state,
                               const TranscribeOptions& options = {});
  // A PCM buffer: its first channel as it is when it is already 16 kHz mono Float32, converted
  // otherwise (a conversion failure comes back before anything runs).
  Result<AsrResult> transcribe(const PcmBuffer& buffer, TdtDecoderState& state, const TranscribeOptions& options = {});
  // A file: read whole, or through a disk-backed source when its estimate passes the streaming
  // threshold. Reader errors come back unchanged.
  Result<AsrResult> transcribe(const std::filesystem::path& file, TdtDecoderState& state, AudioFileReader& reader,
                               const TranscribeOptions& options = {});
  // Always the chunked path; the state is neither read nor written.
  Result<AsrResult> transcribeDiskBacked(const std::filesystem::path& file, TdtDecoderState& state,
                                         AudioFileReader& reader, const TranscribeOptions& options = {});

 private:
  struct Snapshot {
    std::optional<AsrModels> models;
    std::shared_ptr<const Vocabulary> vocabulary;
    std::shared_ptr<const std::set<int>> punctuation;
  };
  Snapshot snapshot() const;
  // Leading tokens of a window that repeat the end of the previous transcript: a repeated
  // punctuation token, then an exact suffix-prefix overlap or else a duplicated run.
  std::size_t leadingRepeatCount(const std::vector<int>& previous,
                                 const std::optional<std::vector<int>>& previousFrames,
                                 const WindowTranscription& window, int windowStartFrame,
                                 const std::set<int>& punctuation) const;
  Result<AsrResult> transcribeCore(std::vector<float> samples, TdtDecoderState& state,
                                   const TranscribeOptions& options);
  // The options with a progress callback that also feeds the emitter's run.
  TranscribeOptions reportingToEmitter(const TranscribeOptions& options);
  Result<DictionaryFeatureProvider> prepareEncoderInput(const Model& encoder, const DictionaryFeatureProvider& primary,
                                                        const DictionaryFeatureProvider& fallback) const;

  AppLogger m_logger{"ASR"};
  AsrConfig m_config;
  mutable std::mutex m_mutex;
  std::optional<AsrModels> m_models;
  std::shared_ptr<const Vocabulary> m_vocabulary;
  std::shared_ptr<const std::set<int>> m_punctuation;
  AudioConverter m_audioConverter;
  ProgressEmitter m_progressEmitter;
};

// Ids whose piece, without one leading "▁" or space, is a punctuation mark of the package.
std::set<int> punctuationTokenIdsIn(const Vocabulary& vocabulary);
// The punctuation ids assumed before a vocabulary is known.
const std::set<int>& defaultPunctuationTokenIds();

}  // namespace sonvexa::asr
