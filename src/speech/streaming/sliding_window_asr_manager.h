#pragma once

#include <functional>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "speech/asr/asr_manager.h"
#include "speech/asr/vocabulary/vocabulary_boosting_session.h"
#include "speech/foundation/app_logger.h"
#include "speech/foundation/audio_converter.h"
#include "speech/streaming/sliding_window_config.h"

namespace sonvexa::streaming {

// The updates of one consumer, in order. Unbounded; `next` waits until an update arrives or
// the stream is finished (then it gives nothing once the queued updates are read).
class TranscriptionUpdateStream {
 public:
  std::optional<SlidingWindowTranscriptionUpdate> next();
  std::optional<SlidingWindowTranscriptionUpdate> tryNext();
  bool isFinished() const;

 private:
  friend class SlidingWindowAsrManager;
  void yield(SlidingWindowTranscriptionUpdate update);
  void finish();

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<SlidingWindowTranscriptionUpdate> m_queue;
  bool m_finished = false;
};

// The last word of a window as it was shown: the rescorer's replacement of the raw last word
// when one was applied, otherwise the last word of the final text.
std::optional<std::string> renderedLastWord(
    const std::string& windowText, const std::string& finalText,
    const std::vector<vocabulary::VocabularyRescorer::RescoringResult>& applied);

// Token timings moved to count from `offsetSeconds` (a window's start), for rescoring against
// that window's audio; tokens before it start at 0.
std::vector<asr::TokenTiming> timingsRelativeTo(std::vector<asr::TokenTiming> timings, double offsetSeconds);

// Transcribes a live stream from one source with the batch recogniser, window by window:
// each window decodes a centre chunk with left context already heard and, while audio keeps
// coming, right context ahead. Text comes in two layers, confirmed and volatile. Audio is
// handed in without waiting; a recognition thread decodes. Every public call may come from any
// thread; the calls are serialised with the decoding of a window.
class SlidingWindowAsrManager {
 public:
  explicit SlidingWindowAsrManager(SlidingWindowAsrConfig config = SlidingWindowAsrConfig::defaultConfig());
  ~SlidingWindowAsrManager();
  SlidingWindowAsrManager(const SlidingWindowAsrManager&) = delete;
  SlidingWindowAsrManager& operator=(const SlidingWindowAsrManager&) = delete;

  std::string volatileTranscript() const;
  std::string confirmedTranscript() const;
  AudioSource source() const;
  const SlidingWindowAsrConfig& config() const { return m_config; }

  // Builds a boosting session from the vocabulary and the CTC models and rescores every window's
  // text with it from then on. Terms without CTC ids are tokenised with the tokenizer of the
  // models' default folder (`tokenizerFolder` overrides it). A session that cannot be built is
  // passed on and the earlier one stays.
  Result<void> configureVocabularyBoosting(const vocabulary::CustomVocabularyContext& vocabulary,
                                           const vocabulary::CtcModels& ctcModels,
                                           std::optional<vocabulary::VocabularyRescorer::Config> config = std::nullopt,
                                           std::optional<std::filesystem::path> tokenizerFolder = std::nullopt);
  // Downloads the v3 int8 batch models through the repository into `to` (the default models
  // folder when none) and loads them.
  Result<void> loadModels(std::optional<std::filesystem::path> to, asr::ModelRepository& repository);
  void loadModels(asr::AsrModels models);

  // InvalidConfiguration (nothing changes), AsrError::NotInitialized without loaded models, a
  // second start while the recognition thread runs is refused with StreamAlreadyExists.
  Result<void> startStreaming(AudioSource source);
  // Never waits and never fails; after finish() or cancel() the buffer is dropped.
  void streamAudio(PcmBuffer buffer);
  // A new consumer; it replaces the earlier one, which receives nothing more.
  std::shared_ptr<TranscriptionUpdateStream> transcriptionUpdates();
  // Closes the input, waits for the last windows and returns the final transcript. Fails with
  // the last window's ModelProcessingFailed when every window failed.
  Result<std::string> finish();
  void reset();
  void cleanup();
  void cancel();

  // Windows decoded since construction or reset(), and windows that failed since streaming began.
  int processedChunks() const;
  int failedWindowCount() const;

  // Stands in for the audio converter of the recognition thread; set before startStreaming().
  using BufferConversion = std::function<Result<std::vector<float>>(const PcmBuffer&)>;
  void setBufferConversionForTesting(BufferConversion convert) { m_convertForTesting = std::move(convert); }

 private:
  class Input;
  void recognitionLoop(std::stop_token stop);
  void appendSamplesAndProcess(const std::vector<float>& samples, std::stop_token stop);
  void flushRemainingAudio(std::stop_token stop);
  void processWindow(const std::vector<float>& window, std::int64_t windowStart, bool isLastChunk,
                     std::stop_token stop);
  void updateTranscriptState(const std::string& text, float confidence, bool shouldConfirm);
  void attemptErrorRecovery(const Error& error);
  void resetDecoderState();
  void trimBuffer();
  double receivedSeconds() const;
  std::optional<std::vector<float>> takeWindow(std::int64_t begin, std::int64_t end) const;

  const SlidingWindowAsrConfig m_config;
  AppLogger m_logger{"SlidingWindowASR"};
  AudioConverter m_audioConverter;
  BufferConversion m_convertForTesting;
  std::shared_ptr<Input> m_input;

  // Taken before m_mutex when both are needed; never held while a window decodes, so cancel()
  // does not wait for one.
  std::mutex m_taskMutex;
  std::jthread m_recognizer;

  mutable std::mutex m_mutex;  // everything below
  std::weak_ptr<TranscriptionUpdateStream> m_updates;
  std::shared_ptr<asr::AsrManager> m_asrManager;
  bool m_loopRunning = false;
  AudioSource m_audioSource = AudioSource::Microphone;
  std::optional<asr::TdtDecoderState> m_decoderState;
  int m_segmentIndex = 0;
  std::int64_t m_lastProcessedFrame = 0;
  std::vector<int> m_accumulatedTokens;
  std::vector<int> m_accumulatedTokenTimestamps;
  std::optional<std::string> m_lastWindowRenderedLastWord;
  std::vector<float> m_sampleBuffer;
  std::int64_t m_bufferStartIndex = 0;
  std::int64_t m_nextWindowCenterStart = 0;
  std::string m_volatileTranscript;
  std::string m_confirmedTranscript;
  int m_processedChunks = 0;
  int m_failedWindowCount = 0;
  std::optional<Error> m_lastWindowError;
  std::shared_ptr<const vocabulary::VocabularyBoostingSession> m_vocabularyBoosting;
};

}  // namespace sonvexa::streaming
