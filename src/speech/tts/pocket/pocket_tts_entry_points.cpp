/*
 * Turns text and a voice into speech, either as one finished WAV or as a stream of frames. The
 * synthesize forms collect what synthesizeStreaming yields, and the forms taking a voice name
 * first look up its data and then call their voice-data twin. All of them use the model store
 * bound to the calling thread, so a ModelStoreBinding must be live there when they are called.
 * Frames come from a state session or from PocketTtsStreamingGenerator, depending on the store's
 * placement; runFrameLoop decides when the generator's frames for a chunk end.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "speech/foundation/app_logger.h"
#include "speech/foundation/audio_wav.h"
#include "speech/tts/pocket/pocket_tts_generator.h"
#include "speech/tts/pocket/pocket_tts_model_store.h"
#include "speech/tts/pocket/pocket_tts_session.h"
#include "speech/tts/pocket/pocket_tts_synthesizer.h"

namespace sonvexa::tts {

namespace {

using Synth = PocketTtsSynthesizer;

const AppLogger& logger() {
  static const AppLogger log("PocketTtsSynthesizer");
  return log;
}

// One pointer per thread, not owned: a binding made on one thread is not seen on another, and the
// store has to outlive the binding.
thread_local PocketTtsModelStore* t_store = nullptr;

Unexpected noContext() {
  return pocketTtsFailure(PocketTtsError::ProcessingFailed, "PocketTtsSynthesizer requires a model store context.");
}

std::string twoDecimals(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

}  // namespace

PocketTtsModelStore* Synth::modelStoreContext() { return t_store; }

// Keeps the pointer it replaces, so bindings nest: with store A bound, binding B inside a block
// gives B there and A again after it. Bindings must end in reverse order and on the thread that
// made them, or the wrong store is put back.
Synth::ModelStoreBinding::ModelStoreBinding(PocketTtsModelStore& store) : m_previous(t_store) { t_store = &store; }

Synth::ModelStoreBinding::~ModelStoreBinding() { t_store = m_previous; }

uint64_t Synth::seedOrRandom(std::optional<uint64_t> seed) {
  // Tests the optional and not the number, so a seed of 0 is used as given.
  if (seed) return *seed;
  std::random_device device;
  // The cast has to come before the shift, because shifting a 32-bit unsigned value by 32 is
  // undefined.
  return (static_cast<uint64_t>(device()) << 32) ^ device();
}

// Calls step(s), then decode(s), for each frame. A spent estimate, a finished tail, a cancellation
// and a false from decode all count as success. With end of speech at s = 7 and a tail of 3,
// frames 7, 8 and 9 are still decoded, and the loop returns at s = 10 after that step has run but
// before its decode.
Result<void> Synth::runFrameLoop(int p, int estimate, int tail, const std::function<Result<float>(int)>& step,
                                 const std::function<Result<bool>(int)>& decode, const std::function<bool()>& cancelled,
                                 const std::function<void(int)>& onEndOfSpeech) {
  constexpr int capacity = PocketTtsConstants::kvCacheMaxLen;
  // A start position beyond the capacity gives no room instead of a negative count.
  const int room = std::max(0, capacity - p);
  const int budget = std::min(room, estimate);
  std::optional<int> eos;
  for (int s = 0; s < budget; ++s) {
    if (cancelled()) return {};
    auto logit = step(s);
    if (!logit) return fail(logit.error());
    // Strictly above the threshold; a NaN never marks the end.
    if (!eos && *logit > PocketTtsConstants::eosThreshold) {
      eos = s;
      onEndOfSpeech(s);
    }
    if (eos && s >= *eos + tail) return {};
    auto more = decode(s);
    if (!more) return fail(more.error());
    if (!*more) return {};
  }
  // Cancellation is checked before the cache error, so a caller who stopped during the last frame
  // gets no failure.
  if (cancelled()) return {};
  // Tells a full cache from a spent estimate, which ends the chunk quietly even without an end of
  // speech. A full cache is an error unless the tail was complete: with room for 10 frames and the
  // end at 7, a tail of 3 needs frames 0 to 9 and passes, while a tail of 4 needs one more and
  // fails.
  const bool byCache = budget == capacity - p || (p > capacity && budget == 0);
  if (byCache && (!eos || room < *eos + tail)) {
    return pocketTtsFailure(
        PocketTtsError::ProcessingFailed,
        "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position " +
            std::to_string(p) + ", capacity " + std::to_string(capacity));
  }
  return {};
}

void Synth::deEss(std::vector<float>& x) {
  const size_t n = x.size();
  if (n < 2) return;
  // First-order DC blocker; the first sample stays.
  float y = 0.0f;
  float previous = x[0];
  for (size_t i = 1; i < n; ++i) {
    y = 0.9794857f * (y + x[i] - previous);
    // The filter works in place, so the raw value is saved before x[i] is overwritten; the next
    // difference needs the input, not the output.
    previous = x[i];
    x[i] = y;
  }
  if (n < 3) return;
  // High shelf, transposed direct form II, over every sample from the first.
  constexpr float b0 = 0.84139514f, b1 = 0.085031606f, b2 = 0.14581876f, c1 = 0.10106043f, c2 = -0.17330593f;
  // c1 and c2 are added below, so they carry the sign for that. The gain is 1 at zero frequency
  // (1.07225 / 1.07225) and about 0.708, or -3 dB, at half the sample rate (0.90218 / 1.27437).
  float z1 = 0.0f, z2 = 0.0f;
  for (float& sample : x) {
    const float in = sample;
    const float out = b0 * in + z1;
    z1 = z2 + b1 * in + c1 * out;
    z2 = b2 * in + c2 * out;
    sample = out;
  }
}

Result<Synth::SynthesisResult> Synth::synthesize(const std::string& text, const std::string& voice, float temperature,
                                                 std::optional<uint64_t> seed, bool deEss, int maxTokensPerChunk,
                                                 PocketTtsLanguage language) {
  PocketTtsModelStore* store = modelStoreContext();
  if (!store) return noContext();
  auto data = store->voiceData(voice);
  if (!data) return fail(data.error());
  return synthesize(text, *data, temperature, seed, deEss, maxTokensPerChunk, language);
}

Result<Synth::SynthesisResult> Synth::synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                                                 float temperature, std::optional<uint64_t> seed, bool deEssing,
                                                 int maxTokensPerChunk, PocketTtsLanguage language) {
  logger().info("PocketTTS synthesizing with custom voice: '" + text + "'");
  const auto start = std::chrono::steady_clock::now();
  auto stream = synthesizeStreaming(text, voiceData, temperature, seed, maxTokensPerChunk, language);
  if (!stream) return fail(stream.error());
  SynthesisResult result;
  for (;;) {
    auto frame = (*stream)->next();
    if (!frame) return fail(frame.error());
    if (!*frame) break;
    result.samples.insert(result.samples.end(), (*frame)->samples.begin(), (*frame)->samples.end());
    ++result.frameCount;
  }
  logger().info("Generated " + std::to_string(result.frameCount) + " frames in " +
                twoDecimals(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()) + "s");
  // Filters the joined samples in one pass, so the filter memory runs on across frame and chunk
  // borders. A parameter named deEss would hide the function called here.
  if (deEssing) deEss(result.samples);
  auto wav = AudioWAV::data(result.samples, PocketTtsConstants::audioSampleRate, true);
  if (!wav) return fail(wav.error());
  result.audio = std::move(*wav);
  logger().info("Audio duration: " +
                twoDecimals(static_cast<double>(result.samples.size()) / PocketTtsConstants::audioSampleRate) + "s");
  return result;
}

Result<std::unique_ptr<PocketTtsFrameStream>> Synth::synthesizeStreaming(const std::string& text,
                                                                         const std::string& voice, float temperature,
                                                                         std::optional<uint64_t> seed,
                                                                         int maxTokensPerChunk,
                                                                         PocketTtsLanguage language, size_t capacity) {
  PocketTtsModelStore* store = modelStoreContext();
  if (!store) return noContext();
  auto data = store->voiceData(voice);
  if (!data) return fail(data.error());
  return synthesizeStreaming(text, *data, temperature, seed, maxTokensPerChunk, language, capacity);
}

Result<std::unique_ptr<PocketTtsFrameStream>> Synth::synthesizeStreaming(
    const std::string& text, const PocketTtsVoiceData& voiceData, float temperature, std::optional<uint64_t> seed,
    int maxTokensPerChunk, PocketTtsLanguage language, size_t capacity) {
  PocketTtsModelStore* store = modelStoreContext();
  if (!store) return noContext();
  logger().info("PocketTTS streaming synthesis with custom voice: '" + text + "'");
  const int position = voiceCachePosition(voiceData.promptLength, voiceData.cacheSnapshot);
  // The voice already takes up part of the cache, so the token limit per chunk depends on the
  // position where it ends.
  auto budget = effectiveMaxTokensPerChunk(maxTokensPerChunk, position);
  if (!budget) return fail(budget.error());

  if (store->placement() == PocketTtsModelPlacement::AcceleratorState) {
    auto session = makeStateSession(voiceData, temperature, seed, language, *budget);
    if (!session) return fail(session.error());
    (*session)->enqueue(text);
    (*session)->finish();
    // The stream relays the session's frames; dropping it stops the session.
    return std::make_unique<PocketTtsFrameStream>(
        [session = *session](PocketTtsFrameChannel& channel) {
          for (;;) {
            auto frame = session->next();
            if (!frame) {
              channel.finish(frame.error());
              return;
            }
            // An empty result is the session's normal end, and a refused push means the channel
            // was cancelled. Both leave the loop, and the channel is finished without an error.
            if (!*frame || !channel.push(std::move(**frame))) break;
          }
          session->cancel();
          channel.finish();
        },
        capacity);
  }

  auto constants = store->constants();
  if (!constants) return fail(constants.error());
  // The generator would treat a null tokenizer as a text without tokens, so it is refused here.
  if (!constants->tokenizer) return pocketTtsFailure(PocketTtsError::ModelNotFound, "PocketTTS constants not loaded");
  // The preferred size is capped by the budget: if the budget were 20 and the preference 50, both
  // limits would be 20.
  auto chunks = chunkText(text, *constants->tokenizer, *budget,
                          std::min(*budget, PocketTtsConstants::preferredTokensPerChunk), position, language);
  auto models = store->generatorModels();
  if (!models) return fail(models.error());
  auto root = store->repoDir();
  if (!root) return fail(root.error());
  auto mimiState = makeInitialMimiState(*root, models->mimiKeys.stateShapes);
  if (!mimiState) return fail(mimiState.error());
  // Must run before the generator is built, as must chunkText and makeInitialMimiState: they read
  // constants and models, which are moved from below.
  auto bos = PocketTtsStreamingGenerator::bosEmbeddingArray(constants->bosEmbedding);
  if (!bos) return fail(bos.error());
  // Shared ownership lets a copyable std::function hold the generator and keeps it alive as long
  // as the stream's producer. voiceData is copied in, so the caller's object need not outlive this
  // call.
  auto generator = std::make_shared<PocketTtsStreamingGenerator>(
      std::move(*constants), voiceData, std::move(chunks), std::move(*models), MimiState{std::move(*mimiState)},
      std::move(*bos), seedOrRandom(seed), temperature, language);
  return std::make_unique<PocketTtsFrameStream>([generator](PocketTtsFrameChannel& c) { generator->run(c); }, capacity);
}

}  // namespace sonvexa::tts
