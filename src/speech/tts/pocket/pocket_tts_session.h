#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "speech/tts/pocket/pocket_tts_audio_stage.h"
#include "speech/tts/pocket/pocket_tts_state_engine.h"
#include "speech/tts/pocket/pocket_tts_stream.h"
#include "speech/tts/pocket/pocket_tts_synthesizer.h"

namespace sonvexa::tts {

// Speaks queued texts one after another in one voice into one frame stream. Each chunk starts
// again from the voice's conditioned cache; the Mimi decoder state and the noise generator run on
// from chunk to chunk and text to text, so the audio continues without a restart. Generation runs
// on the session's own thread; frames are handed over through a bounded channel, so a slow
// reader holds generation back instead of letting frames pile up.
class PocketTtsSession {
 public:
  // The separate stage models and the cache after the voice prompt.
  struct IoConfiguration {
    std::shared_ptr<const Model> condModel;
    std::shared_ptr<const Model> condPrefillModel;
    bool useCondPrefill = false;
    std::shared_ptr<const Model> stepModel;
    std::shared_ptr<const Model> flowModel;
    PocketTtsLayerKeys condLayerKeys;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys;
    PocketTtsLayerKeys flowlmLayerKeys;
    PocketTtsSynthesizer::KVCacheState voiceKVSnapshot;
  };
  // The stateful two-function model and the voice it conditions on the first chunk.
  struct StateConfiguration {
    PocketTtsStateModels stateModels;
    PocketTtsVoiceData voiceData;
  };
  struct Configuration {
    std::optional<IoConfiguration> io;
    std::optional<StateConfiguration> state;
    std::shared_ptr<const Model> mimiModel;
    PocketTtsMimiKeys mimiKeys;
    PocketTtsSynthesizer::MimiState mimiState;
    PocketTtsConstantsBundle constants;
    MultiArray bosEmb;
    float temperature = PocketTtsConstants::temperature;
    PocketTtsLanguage language = PocketTtsLanguage::English;
    int maxTokensPerChunk = 1;
    int voiceCachePosition = 0;
    uint64_t seed = 0;
  };

  // Makes the session and starts its generation thread.
  static std::shared_ptr<PocketTtsSession> start(Configuration configuration,
                                                 size_t capacity = PocketTtsFrameStream::kDefaultCapacity);
  ~PocketTtsSession();
  PocketTtsSession(const PocketTtsSession&) = delete;
  PocketTtsSession& operator=(const PocketTtsSession&) = delete;

  // Queues a text and returns at once; ignored after finish() or cancel().
  void enqueue(std::string text);
  // No more texts: the queued ones are still spoken, then the frames end normally.
  void finish();
  // Stops generation at its next check and waits for it; the frames then end normally.
  void cancel();

  // The next frame, nullopt at the end, or the error that ended the session.
  Result<std::optional<PocketTtsAudioFrame>> next() { return m_frames->next(); }
  // The reader is done: generation stops as after cancel(), without waiting for it.
  void stopReading() { m_frames->cancel(); }
  const PocketTtsFrameChannel& frames() const { return *m_frames; }

 private:
  PocketTtsSession(Configuration configuration, size_t capacity);
  void runGenerationLoop();
  bool isCancelled() const;
  // Waits for the next text; nullopt once the queue is closed and drained, or on cancellation.
  std::optional<std::string> nextText();
  Result<void> generateChunk(const PocketTtsSynthesizer::TextChunk& chunk, int chunkIndex, int chunkCount,
                             int utteranceIndex);
  Result<void> generateChunkWithState(const PocketTtsSynthesizer::TextChunk& chunk, int chunkIndex, int chunkCount,
                                      int utteranceIndex);
  Result<PocketTtsStateEngine*> stateEngine();
  Result<const PocketTtsStateEngine::Fp16Snapshot*> stateVoiceSnapshot(PocketTtsStateEngine& engine);
  // Decodes a latent through Mimi and hands the frame over; false when the reader has gone.
  Result<bool> emit(const std::vector<float>& latent, int step, int chunkIndex, int chunkCount, int utteranceIndex);
  // Waits for the chunk's last frame; its error comes before the frame loop's own outcome.
  static Result<void> finishAudio(PocketTtsAudioStage& audio, Result<void> loop);

  Configuration m_config;
  SeededRNG m_rng;
  std::shared_ptr<PocketTtsFrameChannel> m_frames;

  std::mutex m_textMutex;
  std::condition_variable m_textChanged;
  std::deque<std::string> m_texts;
  bool m_textsClosed = false;
  std::atomic<bool> m_cancelled{false};

  std::unique_ptr<PocketTtsStateEngine> m_stateEngine;
  std::optional<PocketTtsStateEngine::Fp16Snapshot> m_stateVoiceSnapshot;

  std::mutex m_threadMutex;
  std::thread m_thread;
};

}  // namespace sonvexa::tts
