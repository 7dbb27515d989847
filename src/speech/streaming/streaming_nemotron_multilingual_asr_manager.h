#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "speech/asr/asr_types.h"
#include "speech/asr/vocabulary/custom_vocabulary.h"
#include "speech/foundation/ml/feature_provider.h"
#include "speech/foundation/ml/model.h"
#include "speech/models/download_types.h"
#include "speech/streaming/nemotron_multilingual.h"
#include "speech/streaming/nemotron_recognizer_base.h"
#include "speech/streaming/nemotron_streaming_config.h"
#include "speech/streaming/nemotron_vocabulary_bias.h"
#include "speech/streaming/streaming_eou_asr_manager.h"

namespace sonvexa::streaming {

// The models of one multilingual variant folder, loaded once and shared read-only by several
// recognisers. At most one fused step model is present, and there is always a decode path.
struct SharedNemotronMultilingualModels {
  std::shared_ptr<const Model> encoder, decoder, joint, decoderJoint, decoderJointArgmax, decoderJointNoEncProj,
      jointNoEncProjBatched;
  bool encoderIsStateful = false;  // the encoder keeps its channel and time caches as model state
  NemotronMultilingualStreamingConfig config;
  std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;
  ModelConfiguration mlConfiguration;
};

// Process switches of the multilingual recogniser. The level gate's, the blank rescue's and the
// bias log's are the process's: read from the environment once, on first use, and kept. The
// others are read when a recogniser is made (so that one process can hold recognisers with
// different decoding paths).
struct NemotronMultilingualSwitches {
  bool smartSpeculative = true;
  bool tripleStage = true;
  bool tokenPrealloc = true;
  float vadRmsThreshold = 0;  // 0: the level gate is off
  std::int64_t vadHangoverChunks = 2;
  float rescueRmsThreshold = 0.0025f;
  bool blankRescueEnabled = true;
  bool biasLog = false;
  // What a new recogniser runs with.
  static NemotronMultilingualSwitches fromEnvironment();
  // Every switch as the environment holds it now.
  static NemotronMultilingualSwitches readEnvironment();
};

// Recognises speech of many languages while it is recorded: fixed chunks through a prompted,
// cache-aware streaming encoder, then greedy transducer decoding with whichever step models the
// variant ships (fused with arg-max, fused on the projected frame, fused with logits, or the bare
// prediction and joint networks), runs of blank frames skipped a window at a time when the
// batched joint is there. Calls are serialised; the partial callback runs inside the chunk that
// produced the text and must not call the recogniser.
class StreamingNemotronMultilingualAsrManager final
    : public NemotronRecognizerBase<NemotronMultilingualStreamingConfig> {
 public:
  static constexpr std::int64_t kProjectedWidth = 640;
  static constexpr std::int64_t kFrameSamples = 1280;

  explicit StreamingNemotronMultilingualAsrManager(std::optional<ModelConfiguration> configuration = std::nullopt,
                                                   StreamingModelLoader loader = compiledModelLoader());

  std::string displayName() const override;
  // Reloads the folder of the last load; NotInitialized before any.
  Result<void> loadModels() override;
  // The first language tag of the transcript names the stream's language when nothing did yet.
  std::string getPartialTranscript() const override;

  // Loads one variant folder. Refuses a folder without "metadata.json", without an encoder or
  // without any decode arrangement; step models of an earlier folder never survive a load.
  using NemotronRecognizerBase::loadModels;
  Result<void> loadFromShared(const SharedNemotronMultilingualModels& shared);
  static Result<SharedNemotronMultilingualModels> preloadShared(
      const std::filesystem::path& folder, std::optional<ModelConfiguration> configuration = std::nullopt,
      StreamingModelLoader loader = compiledModelLoader());

  // "latin" for codes beginning with en, es, fr, it, pt or de; "multilingual" otherwise.
  static std::string languageDirectory(const std::string& languageCode);
  // The variant folder <base>/nemotron-multilingual/<group>/<chunkMs>ms, downloaded unless a
  // completed download is in place (every file it fetched, at its size). A cached tokenizer
  // with a second "<blank>" entry is fetched again; a repair that fails restores the old file
  // and is an error.
  static Result<std::filesystem::path> downloadVariant(const std::string& languageCode, std::int64_t chunkMs,
                                                       std::optional<std::filesystem::path> to = std::nullopt,
                                                       const models::ProgressHandler& progress = {});
  static Result<SharedNemotronMultilingualModels> downloadAndPreloadShared(
      const std::string& languageCode, std::int64_t chunkMs, std::optional<std::filesystem::path> to = std::nullopt,
      std::optional<ModelConfiguration> configuration = std::nullopt, const models::ProgressHandler& progress = {},
      StreamingModelLoader loader = compiledModelLoader());
  // Whether the file gives "<blank>" under an integer key other than the metadata's blank id.
  static bool hasCorruptBlankDuplicate(const std::filesystem::path& tokenizer, const std::filesystem::path& metadata);

  Result<std::string> process(const std::vector<float>& samples);
  Result<std::string> process(const PcmBuffer& buffer);
  void warmUp();

  // Language and prompt. Prompt ids outside 32 bits are refused.
  void setLanguage(std::optional<std::string> code);
  void setForcedPrefix(bool on);
  bool forcedPrefixEnabled() const;
  Result<void> setPromptId(std::int64_t id);
  std::int64_t promptId() const;
  std::optional<std::string> detectedLanguage() const;
  Result<void> seedForcedPrefix();

  void setCustomVocabulary(std::vector<vocabulary::CustomVocabularyTerm> terms);
  bool vocabularyBiasActive() const;

  struct DecodeStats {
    std::int64_t tokenCount = 0;
    std::optional<std::string> detectedLanguage;
    std::int64_t processedChunks = 0;
    bool operator==(const DecodeStats&) const = default;
  };
  DecodeStats lastDecodeStats() const;

  struct Counters {
    std::uint64_t prepNanos = 0, encNanos = 0, decNanos = 0;
    std::int64_t chunkCount = 0, vadSkipCount = 0, specWindowsTotal = 0, specWindowsAllBlank = 0,
                 specWindowsHitNonBlank = 0, detectedBlankSpanCount = 0, blankRescueCount = 0;
    std::int64_t prefetchedChunks = 0;  // chunks whose encoder output the previous chunk prepared
  };
  Counters counters() const;
  // Which step model served each decoder step since the last reset ("B3+B1", "B2", "B1", "bare",
  // "spec" for a batched window): for tests and diagnostics.
  std::vector<std::string> stepLog() const;

  void setAppendTerminalPunctuation(bool on);
  std::int64_t jointNoEncProjBatchedK() const;
  // Overrides the environment's switches (tests, embedders).
  void setSwitches(const NemotronMultilingualSwitches& switches);

  // Capitalises and closes the text with "." (or "。" for Chinese and Japanese) when it lacks a
  // closing mark.
  static std::string addTerminalPunctuation(const std::string& text, const std::optional<std::string>& language);
  static bool hasLexicalContent(const std::string& text);

 private:
  struct Prefetched;
  struct Chunk;
  using Models = SharedNemotronMultilingualModels;

  Result<void> loadFolderLocked(const std::filesystem::path& folder) override;
  Result<void> resetStatesLocked() override { return resetStatesLocked(true); }
  Result<void> resetStatesLocked(bool clearRescue);
  Result<void> resetLocked() override;
  void releaseModelsLocked() override;
  void allocateStepBuffersLocked();
  bool canDecodeLocked() const;
  Result<void> decodePendingLocked() override;
  Result<void> processSamplesLocked();
  Result<void> decodeAndTrackLocked(const std::vector<float>& chunk, const std::vector<float>* next);
  Result<void> processChunkLocked(const std::vector<float>& chunk, const std::vector<float>* next);
  Result<void> frameInputsLocked(const Chunk& chunk, std::int64_t t, std::optional<MultiArray>& enc,
                                 std::optional<MultiArray>& proj);
  // The token, token_length and state inputs of one decoder step.
  Result<FeatureMap> stepInputsLocked(const Chunk& chunk, bool preallocated) const;
  Result<void> stepLoopLocked(Chunk& chunk);
  Result<void> decodeSpeculativeLocked(Chunk& chunk);
  Result<void> drainLocked(Chunk& chunk, std::int64_t frame);
  Result<std::string> finishLocked() override;
  Result<void> seedForcedPrefixLocked();
  void warmUpLocked();
  void rebuildVocabularyBiasLocked();
  void emitTokenLocked(Chunk& chunk, std::int64_t token, std::int64_t frame);
  std::int64_t chooseLocked(const float* logits, std::int64_t count);
  std::string transcriptLocked() const override;

  // Blank-span rescue.
  Result<void> observeBlankRescueLocked(const std::vector<float>& chunk, std::int64_t frameCursor);
  Result<void> closeRescueSpanLocked();
  Result<void> rescueBlankSpanLocked(const std::vector<float>& audio, std::int64_t startFrame, std::int64_t endFrame);
  void resetBlankRescueStateLocked();

  NemotronMultilingualSwitches m_switches;

  std::optional<NemotronMelExtractor> m_melExtractor, m_prefetchMelExtractor;
  Models m_models;  // config/tokenizer fields of the set unused here
  std::shared_ptr<const NemotronMultilingualTokenizer> m_tokenizer;
  std::optional<std::filesystem::path> m_modelDirectory;
  std::int64_t m_batchedK = 8;
  std::optional<MultiArray> m_encoderStepBuf, m_encoderProjStepBuf, m_tokenInputBuf, m_tokenLenBuf,
      m_encProjBatchReusable;

  // Samples before this offset in the audio buffer are decoded; the buffer is cut now and then.
  std::size_t m_audioBufferOffset = 0;
  mutable std::optional<std::string> m_firstDetectedLanguage;
  bool m_appendTerminalPunctuation = false;
  DecodeStats m_lastFinish;

  // The encoder's own channel and time caches when its model declares states.
  std::optional<ModelState> m_encoderState;
  std::optional<MultiArray> m_prefetchedMel, m_prefetchedEncoded, m_prefetchedEncoderProj;
  std::int32_t m_currentPromptId = 101;
  std::optional<std::string> m_currentLanguageCode;
  bool m_useForcedPrefix = false;

  std::vector<vocabulary::CustomVocabularyTerm> m_vocabularyTerms;
  std::optional<NemotronVocabularyBias> m_vocabularyBias;

  Counters m_counters;
  std::int64_t m_vadConsecutiveLowChunks = 0;
  std::vector<std::string> m_stepLog;

  std::int64_t m_rescueFrameCursor = 0;
  bool m_rescueSpanOpen = false;
  std::int64_t m_rescueSpanStartFrame = 0, m_rescueSpanLastSpeechFrame = 0, m_rescueSpanSpeechWindows = 0,
               m_rescueSpanPreRollFrames = 0, m_rescueSilentWindowRun = 0;
  std::vector<float> m_rescueSpanAudio, m_rescuePreRollTail;
  bool m_rescueSpanOverflowed = false;
  bool m_inBlankRescue = false;
};

}  // namespace sonvexa::streaming
