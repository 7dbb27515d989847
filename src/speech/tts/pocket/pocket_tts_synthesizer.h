#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "speech/foundation/ml/model.h"
#include "speech/foundation/result.h"
#include "speech/tts/pocket/pocket_tts_constants_loader.h"
#include "speech/tts/pocket/pocket_tts_keys.h"
#include "speech/tts/pocket/pocket_tts_settings.h"
#include "speech/tts/pocket/pocket_tts_stream.h"

namespace sonvexa::tts {

class PocketTtsModelStore;
class PocketTtsSession;

// xoshiro256** seeded through SplitMix64: the one source of noise of a synthesis, so a seed
// reproduces the audio. A value: a caller drawing from a copy must store it back.
struct SeededRNG {
  uint64_t state[4] = {0, 0, 0, 0};

  explicit SeededRNG(uint64_t seed);
  uint64_t next();
};

// The host side of the engine's stage models: key-value cache, conditioning, the flow step and
// the Mimi decoder. Every failure is a PocketTtsError::ProcessingFailed unless the model or the
// array layer failed, whose errors pass through unchanged.
struct PocketTtsSynthesizer {
  // The host-owned transformer cache. Copies share the arrays; predictions replace them, never
  // write into them, so a record kept aside stays valid.
  struct KVCacheState {
    std::vector<MultiArray> caches;                  // [2,1,512,16,64], or [1,512,16,64] keys
    std::optional<std::vector<MultiArray>> vCaches;  // [1,512,16,64] values when separate
    std::vector<MultiArray> positions;               // [1] each

    Result<KVCacheState> deepCopy() const;
  };

  struct MimiState {
    std::map<std::string, MultiArray> tensors;
  };

  static Result<KVCacheState> emptyKVCache(int layerCount, bool separateValueCache);
  static Result<KVCacheState> kvCache(const std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>& layers, int seqLen,
                                      int layerCount, bool separateValueCache);
  static Result<int> currentPosition(const std::vector<MultiArray>& positions);
  static Result<void> checkCapacity(int64_t position, int64_t additional);
  static void addCacheInputs(FeatureMap& inputs, const KVCacheState& state, int layerCount);
  static Result<void> updateCache(KVCacheState& state, const DictionaryFeatureProvider& outputs,
                                  const PocketTtsLayerKeys& keys, const std::string& modelName);
  static Result<MultiArray> conditioningArray(const std::vector<float>& values, size_t offset, size_t count);
  // One row through the conditioning-step model.
  static Result<void> runCondStep(const std::vector<float>& source, size_t offset, KVCacheState& state,
                                  const Model& model, const PocketTtsLayerKeys& keys);
  static Result<void> runCondPrefill(const std::vector<float>& embeddings, int tokenCount, KVCacheState& state,
                                     const Model& model, const PocketTtsLayerKeys& keys);
  static Result<KVCacheState> prefillKVCache(const PocketTtsVoiceData& voice,
                                             const std::vector<std::vector<float>>& textEmbeddings,
                                             const std::optional<std::vector<float>>& bosBeforeVoice,
                                             const Model& condModel, const PocketTtsLayerKeys& condKeys,
                                             const Model* condPrefillModel,
                                             const std::optional<PocketTtsLayerKeys>& condPrefillKeys,
                                             bool useCondPrefill);

  struct FlowStepResult {
    MultiArray transformerOut;
    float eosLogit = 0;
  };
  static Result<FlowStepResult> runFlowLMStep(const MultiArray& sequence, const MultiArray& bosEmb, KVCacheState& state,
                                              const Model& model, const PocketTtsLayerKeys& keys);
  // The 32 noise values of one frame, drawn from `rng`.
  static std::vector<float> flowNoise(SeededRNG& rng, float temperature);
  static Result<std::vector<float>> runFlowDecoder(const MultiArray& transformerOut, const Model& model, SeededRNG& rng,
                                                   float temperature = PocketTtsConstants::temperature);

  static Result<std::map<std::string, MultiArray>> makeInitialMimiState(
      const std::filesystem::path& languageRoot, const std::map<std::string, Shape>& stateShapes);
  static Result<std::vector<float>> runMimiDecoder(const std::vector<float>& latent, MimiState& state,
                                                   const Model& model, const PocketTtsMimiKeys& keys);
  // The first `count` values as floats; fails when the array holds fewer or is not float.
  static Result<std::vector<float>> floatArray(const MultiArray& array, int64_t count);

  // Text chunking: every chunk fits the token limits and leaves cache room for its frames.
  struct TextChunk {
    std::string text;
    bool isMidSentence = false;
    bool operator==(const TextChunk&) const = default;
  };
  struct PreparedText {
    std::string text;
    int extraFrames = 1;
  };
  static std::vector<TextChunk> chunkText(const std::string& text, const SentencePieceTokenizer& tokenizer,
                                          int maxTokens, int preferredTokens, int voiceCachePosition,
                                          PocketTtsLanguage language);
  static PreparedText prepareText(const std::string& text, bool isMidSentence, PocketTtsLanguage language);
  static std::string normalizeText(const std::string& text, PocketTtsLanguage language);
  static int estimatedFrames(const std::string& preparedText);
  static int maxFrames(const std::string& chunkText);
  static Result<int> effectiveMaxTokensPerChunk(int maxTokensPerChunk, int voiceCachePosition);
  static int voiceCachePosition(int promptLength, const std::optional<PocketTtsVoiceCacheSnapshot>& snapshot);
  static std::vector<std::string> splitSentences(const std::string& text, PocketTtsLanguage language);
  static std::vector<std::string> splitClauses(const std::string& text);
  static std::vector<std::string> splitOversizedSentence(const std::string& sentence,
                                                         const SentencePieceTokenizer& tokenizer, int maxTokens,
                                                         int voiceCachePosition, PocketTtsLanguage language);
  static std::vector<std::string> splitWords(const std::string& clause, const SentencePieceTokenizer& tokenizer,
                                             int maxTokens, int voiceCachePosition, PocketTtsLanguage language);

  // The model store of the current call, bound per thread by the manager around each call. Work
  // started inside a call takes everything it needs from the store before the call returns.
  static PocketTtsModelStore* modelStoreContext();
  class ModelStoreBinding {
   public:
    explicit ModelStoreBinding(PocketTtsModelStore& store);
    ~ModelStoreBinding();
    ModelStoreBinding(const ModelStoreBinding&) = delete;
    ModelStoreBinding& operator=(const ModelStoreBinding&) = delete;

   private:
    PocketTtsModelStore* m_previous;
  };

  // A whole utterance: `audio` is peak-normalised 16-bit WAV data of `samples`, which keep
  // their level (de-essed when asked).
  struct SynthesisResult {
    std::vector<uint8_t> audio;
    std::vector<float> samples;
    int frameCount = 0;
    std::optional<int> eosStep;
  };

  // The entry points: the store comes from modelStoreContext(); no seed draws a fresh one.
  // Streams are bounded (`capacity` frames in flight), so a slow reader holds the generation
  // back instead of letting frames pile up.
  static Result<SynthesisResult> synthesize(const std::string& text, const std::string& voice, float temperature,
                                            std::optional<uint64_t> seed, bool deEss, int maxTokensPerChunk,
                                            PocketTtsLanguage language);
  static Result<SynthesisResult> synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                                            float temperature, std::optional<uint64_t> seed, bool deEss,
                                            int maxTokensPerChunk, PocketTtsLanguage language);
  static Result<std::unique_ptr<PocketTtsFrameStream>> synthesizeStreaming(
      const std::string& text, const std::string& voice, float temperature, std::optional<uint64_t> seed,
      int maxTokensPerChunk, PocketTtsLanguage language, size_t capacity = PocketTtsFrameStream::kDefaultCapacity);
  static Result<std::unique_ptr<PocketTtsFrameStream>> synthesizeStreaming(
      const std::string& text, const PocketTtsVoiceData& voiceData, float temperature, std::optional<uint64_t> seed,
      int maxTokensPerChunk, PocketTtsLanguage language, size_t capacity = PocketTtsFrameStream::kDefaultCapacity);
  // The frame loop of one chunk. `step` runs step s and gives its end-of-speech logit; `decode`
  // turns it into a frame (false: the reader has gone). The budget is the smaller of the cache
  // room after `position` and `estimate`; a chunk whose end of speech is found at step E ends
  // after E + `tail` frames, and one that runs out of cache room first fails.
  static Result<void> runFrameLoop(int position, int estimate, int tail, const std::function<Result<float>(int)>& step,
                                   const std::function<Result<bool>(int)>& decode,
                                   const std::function<bool()>& cancelled,
                                   const std::function<void(int)>& onEndOfSpeech);
  // A high-pass DC blocker, then a gentle high shelf; in place.
  static void deEss(std::vector<float>& samples);
  // The given seed, or 64 bits from the system's random source.
  static uint64_t seedOrRandom(std::optional<uint64_t> seed);

  // Session factories: a started session speaking queued texts in one voice. The state form
  // serves the stateful placement; `makeSession` picks by the store's placement.
  static Result<std::shared_ptr<PocketTtsSession>> makeSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                               std::optional<uint64_t> seed,
                                                               PocketTtsLanguage language);
  static Result<std::shared_ptr<PocketTtsSession>> makeStateSession(const PocketTtsVoiceData& voiceData,
                                                                    float temperature, std::optional<uint64_t> seed,
                                                                    PocketTtsLanguage language, int maxTokensPerChunk);
};

}  // namespace sonvexa::tts
