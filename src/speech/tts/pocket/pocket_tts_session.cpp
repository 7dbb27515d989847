#include "speech/tts/pocket/pocket_tts_session.h"

#include <algorithm>

#include "speech/foundation/app_logger.h"
#include "speech/tts/frontend/unicode_text.h"
#include "speech/tts/pocket/pocket_tts_generator.h"
#include "speech/tts/pocket/pocket_tts_model_store.h"

namespace sonvexa::tts {

namespace {

using Synth = PocketTtsSynthesizer;
constexpr int64_t kWidth = PocketTtsConstants::embeddingDim;

const AppLogger& logger() {
  static const AppLogger log("PocketTtsSession");
  return log;
}

const AppLogger& synthLogger() {
  static const AppLogger log("PocketTtsSynthesizer");
  return log;
}

Unexpected processing(std::string message) {
  return pocketTtsFailure(PocketTtsError::ProcessingFailed, std::move(message));
}

std::vector<float> joinRows(const std::vector<std::vector<float>>& rows) {
  std::vector<float> joined;
  joined.reserve(rows.size() * kWidth);
  for (const auto& row : rows) joined.insert(joined.end(), row.begin(), row.end());
  return joined;
}

}  // namespace

std::shared_ptr<PocketTtsSession> PocketTtsSession::start(Configuration configuration, size_t capacity) {
  std::shared_ptr<PocketTtsSession> session(new PocketTtsSession(std::move(configuration), capacity));
  // The thread borrows the session: the destructor stops and joins it before anything goes.
  std::lock_guard lock(session->m_threadMutex);
  session->m_thread = std::thread([raw = session.get()] { raw->runGenerationLoop(); });
  return session;
}

PocketTtsSession::PocketTtsSession(Configuration configuration, size_t capacity)
    : m_config(std::move(configuration)),
      m_rng(m_config.seed),
      m_frames(std::make_shared<PocketTtsFrameChannel>(capacity)) {}

PocketTtsSession::~PocketTtsSession() { cancel(); }

void PocketTtsSession::enqueue(std::string text) {
  std::lock_guard lock(m_textMutex);
  if (m_textsClosed) return;
  m_texts.push_back(std::move(text));
  m_textChanged.notify_all();
}

void PocketTtsSession::finish() {
  std::lock_guard lock(m_textMutex);
  m_textsClosed = true;
  m_textChanged.notify_all();
}

void PocketTtsSession::cancel() {
  m_cancelled = true;
  {
    std::lock_guard lock(m_textMutex);
    m_textsClosed = true;
    m_textChanged.notify_all();
  }
  m_frames->cancel();  // wakes a generation waiting for room
  std::lock_guard lock(m_threadMutex);
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

bool PocketTtsSession::isCancelled() const { return m_cancelled || m_frames->isCancelled(); }

std::optional<std::string> PocketTtsSession::nextText() {
  std::unique_lock lock(m_textMutex);
  m_textChanged.wait(lock, [&] { return m_cancelled || !m_texts.empty() || m_textsClosed; });
  if (m_cancelled || m_texts.empty()) return std::nullopt;
  std::string text = std::move(m_texts.front());
  m_texts.pop_front();
  return text;
}

void PocketTtsSession::runGenerationLoop() {
  int utterance = 0;
  while (!isCancelled()) {
    auto text = nextText();
    if (!text || isCancelled()) break;
    const std::string clean = text::trimWhitespaceAndNewlines(*text);
    if (clean.empty()) continue;  // takes no utterance number
    const int budget = m_config.maxTokensPerChunk;
    auto chunks = m_config.constants.tokenizer
                      ? Synth::chunkText(clean, *m_config.constants.tokenizer, budget,
                                         std::min(budget, PocketTtsConstants::preferredTokensPerChunk),
                                         m_config.voiceCachePosition, m_config.language)
                      : std::vector<Synth::TextChunk>{};
    logger().info("Session enqueued '" + clean + "', " + std::to_string(chunks.size()) + " chunk(s)");
    const int count = static_cast<int>(chunks.size());
    for (int i = 0; i < count; ++i) {
      if (isCancelled()) break;
      auto done = generateChunk(chunks[static_cast<size_t>(i)], i, count, utterance);
      if (!done) {
        m_frames->finish(done.error());
        return;
      }
    }
    ++utterance;
  }
  m_frames->finish();
}

Result<void> PocketTtsSession::finishAudio(PocketTtsAudioStage& audio, Result<void> loop) {
  // The frame in flight comes out before anything that happened after it started.
  auto last = audio.finish();
  if (!last) return fail(last.error());
  return loop;
}

Result<bool> PocketTtsSession::emit(const std::vector<float>& latent, int step, int chunkIndex, int chunkCount,
                                    int utteranceIndex) {
  auto samples = Synth::runMimiDecoder(latent, m_config.mimiState, *m_config.mimiModel, m_config.mimiKeys);
  if (!samples) return fail(samples.error());
  return m_frames->push(PocketTtsAudioFrame{std::move(*samples), step, chunkIndex, chunkCount, utteranceIndex});
}

Result<void> PocketTtsSession::generateChunk(const Synth::TextChunk& chunk, int chunkIndex, int chunkCount,
                                             int utteranceIndex) {
  if (m_config.state) return generateChunkWithState(chunk, chunkIndex, chunkCount, utteranceIndex);
  if (!m_config.io || !m_config.io->condModel || !m_config.io->stepModel || !m_config.io->flowModel) {
    return processing("PocketTTS session misconfigured: IO models missing");
  }
  const IoConfiguration& io = *m_config.io;
  const auto prepared = Synth::prepareText(chunk.text, chunk.isMidSentence, m_config.language);
  logger().info("Session chunk " + std::to_string(chunkIndex) + ": '" + prepared.text + "'");
  const auto tokens =
      m_config.constants.tokenizer ? m_config.constants.tokenizer->encode(prepared.text) : std::vector<int>{};
  const auto rows = joinRows(PocketTtsStreamingGenerator::embedTokens(tokens, m_config.constants));
  const int n = static_cast<int>(tokens.size());

  // The snapshot itself is never written: every chunk starts from the voice again.
  auto cache = io.voiceKVSnapshot.deepCopy();
  if (!cache) return fail(cache.error());
  if (io.useCondPrefill && io.condPrefillLayerKeys && n > 0) {
    const Model& prefill = io.condPrefillModel ? *io.condPrefillModel : *io.condModel;
    if (auto ok = Synth::runCondPrefill(rows, n, *cache, prefill, *io.condPrefillLayerKeys); !ok) return ok;
  } else {
    for (int r = 0; r < n; ++r) {
      if (auto ok = Synth::runCondStep(rows, static_cast<size_t>(r) * kWidth, *cache, *io.condModel, io.condLayerKeys);
          !ok) {
        return ok;
      }
    }
  }
  auto p = Synth::currentPosition(cache->positions);
  if (!p) return fail(p.error());

  auto sequence = io.flowlmLayerKeys.vCacheKeys
                      ? PocketTtsStreamingGenerator::latentSequenceArray(m_config.constants.bosEmbedding)
                      : PocketTtsStreamingGenerator::nanSequenceArray();
  if (!sequence) return fail(sequence.error());
  MultiArray transformerOut;
  auto step = [&](int) -> Result<float> {
    auto out = Synth::runFlowLMStep(*sequence, m_config.bosEmb, *cache, *io.stepModel, io.flowlmLayerKeys);
    if (!out) return fail(out.error());
    transformerOut = out->transformerOut;
    return out->eosLogit;
  };
  // A frame's audio is decoded while the next frame's flow LM step runs.
  PocketTtsAudioStage audio(
      [&](const std::vector<float>& latent, int s) { return emit(latent, s, chunkIndex, chunkCount, utteranceIndex); });
  auto decode = [&](int s) -> Result<bool> {
    auto latent = Synth::runFlowDecoder(transformerOut, *io.flowModel, m_rng, m_config.temperature);
    if (!latent) return fail(latent.error());
    auto next = PocketTtsStreamingGenerator::latentSequenceArray(*latent);
    if (!next) return fail(next.error());
    sequence = std::move(next);
    return audio.submit(std::move(*latent), s);
  };
  auto done = Synth::runFrameLoop(
      *p, Synth::maxFrames(chunk.text), prepared.extraFrames + PocketTtsConstants::extraFramesAfterDetection, step,
      decode, [this] { return isCancelled(); },
      [&](int s) {
        logger().info("Session chunk " + std::to_string(chunkIndex) + " EOS at step " + std::to_string(s));
      });
  return finishAudio(audio, std::move(done));
}

Result<PocketTtsStateEngine*> PocketTtsSession::stateEngine() {
  if (m_stateEngine) return m_stateEngine.get();
  if (!m_config.state || !m_config.state->stateModels.prefill || !m_config.state->stateModels.generate) {
    return processing("PocketTTS state session missing multifunction models");
  }
  auto engine = PocketTtsStateEngine::make(m_config.state->stateModels, transformerLayers(m_config.language));
  if (!engine) return fail(engine.error());
  m_stateEngine = std::move(*engine);
  return m_stateEngine.get();
}

Result<const PocketTtsStateEngine::Fp16Snapshot*> PocketTtsSession::stateVoiceSnapshot(PocketTtsStateEngine& engine) {
  if (m_stateVoiceSnapshot) return &*m_stateVoiceSnapshot;
  if (!m_config.state) return processing("PocketTTS state session missing voice data");
  const PocketTtsVoiceData& voice = m_config.state->voiceData;
  Result<PocketTtsStateEngine::Fp16Snapshot> made = processing("PocketTTS state session missing voice data");
  if (voice.cacheSnapshot) {
    made = PocketTtsStateEngine::fp16Snapshot(*voice.cacheSnapshot, transformerLayers(m_config.language));
  } else if (voice.promptLength < 1) {
    if (auto ok = engine.reset(); !ok) return fail(ok.error());
    made = engine.snapshot();
  } else {
    const auto& bos = m_config.constants.bosBeforeVoice;
    if (!bos) {
      return processing(
          "PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download the language pack "
          "(Sonvexa #592 fix).");
    }
    const size_t promptValues = static_cast<size_t>(voice.promptLength) * kWidth;
    if (voice.audioPrompt.size() < promptValues) {
      return processing("PocketTTS voice prompt holds " + std::to_string(voice.audioPrompt.size()) +
                        " values, its length needs " + std::to_string(promptValues));
    }
    std::vector<float> rows(*bos);
    rows.insert(rows.end(), voice.audioPrompt.begin(), voice.audioPrompt.begin() + static_cast<long>(promptValues));
    if (auto ok = engine.reset(); !ok) return fail(ok.error());
    if (auto ok = engine.prefill(rows, voice.promptLength + 1); !ok) return fail(ok.error());
    made = engine.snapshot();
  }
  if (!made) return fail(made.error());
  m_stateVoiceSnapshot = std::move(*made);
  logger().info("Session state voice snapshot ready at position " +
                std::to_string(static_cast<int>(m_stateVoiceSnapshot->position)));
  return &*m_stateVoiceSnapshot;
}

Result<void> PocketTtsSession::generateChunkWithState(const Synth::TextChunk& chunk, int chunkIndex, int chunkCount,
                                                      int utteranceIndex) {
  auto engine = stateEngine();
  if (!engine) return fail(engine.error());
  auto snapshot = stateVoiceSnapshot(**engine);
  if (!snapshot) return fail(snapshot.error());
  const auto prepared = Synth::prepareText(chunk.text, chunk.isMidSentence, m_config.language);
  logger().info("Session chunk " + std::to_string(chunkIndex) + " (state): '" + prepared.text + "'");
  const auto tokens =
      m_config.constants.tokenizer ? m_config.constants.tokenizer->encode(prepared.text) : std::vector<int>{};
  const auto rows = joinRows(PocketTtsStreamingGenerator::embedTokens(tokens, m_config.constants));
  if (auto ok = (*engine)->restore(**snapshot); !ok) return ok;
  if (auto ok = (*engine)->prefill(rows, static_cast<int>(tokens.size())); !ok) return ok;
  const int p = static_cast<int>((*engine)->position());
  logger().info("State KV prefilled to position " + std::to_string(p));

  std::vector<float> sequence(
      m_config.constants.bosEmbedding.begin(),
      m_config.constants.bosEmbedding.begin() +
          static_cast<long>(std::min<size_t>(PocketTtsConstants::latentDim, m_config.constants.bosEmbedding.size())));
  std::vector<float> latent;
  auto step = [&](int) -> Result<float> {
    // Noise is drawn for every step that runs, the completing one included.
    const auto noise = Synth::flowNoise(m_rng, m_config.temperature);
    auto out = (*engine)->generate(sequence, noise);
    if (!out) return fail(out.error());
    latent = std::move(out->latent);
    return out->eosLogit;
  };
  // A frame's audio is decoded while the next frame's generate prediction runs.
  PocketTtsAudioStage audio([&](const std::vector<float>& frameLatent, int s) {
    return emit(frameLatent, s, chunkIndex, chunkCount, utteranceIndex);
  });
  auto decode = [&](int s) -> Result<bool> {
    sequence = latent;
    return audio.submit(latent, s);
  };
  auto done = Synth::runFrameLoop(
      p, Synth::maxFrames(chunk.text), prepared.extraFrames + PocketTtsConstants::extraFramesAfterDetection, step,
      decode, [this] { return isCancelled(); },
      [&](int s) {
        logger().info("Session chunk " + std::to_string(chunkIndex) + " (state) EOS at step " + std::to_string(s));
      });
  return finishAudio(audio, std::move(done));
}

// ---- factories ----

namespace {

// What both kinds of session take from the store alike, after the constants, the kind's own
// models and the Mimi decoder: the Mimi keys, the pack folder, a fresh Mimi state, the BOS
// embedding and the request's settings.
Result<PocketTtsSession::Configuration> sharedConfiguration(PocketTtsModelStore& store,
                                                            PocketTtsConstantsBundle constants,
                                                            std::shared_ptr<const Model> mimi, float temperature,
                                                            std::optional<uint64_t> seed, PocketTtsLanguage language) {
  auto mimiKeys = store.mimiDecoderKeys();
  if (!mimiKeys) return fail(mimiKeys.error());
  auto root = store.repoDir();
  if (!root) return fail(root.error());
  auto mimiState = Synth::makeInitialMimiState(*root, mimiKeys->stateShapes);
  if (!mimiState) return fail(mimiState.error());
  auto bos = PocketTtsStreamingGenerator::bosEmbeddingArray(constants.bosEmbedding);
  if (!bos) return fail(bos.error());
  PocketTtsSession::Configuration c;
  c.mimiModel = std::move(mimi);
  c.mimiKeys = std::move(*mimiKeys);
  c.mimiState = Synth::MimiState{std::move(*mimiState)};
  c.constants = std::move(constants);
  c.bosEmb = *bos;
  c.temperature = temperature;
  c.language = language;
  c.seed = Synth::seedOrRandom(seed);
  return c;
}

}  // namespace

Result<std::shared_ptr<PocketTtsSession>> Synth::makeStateSession(const PocketTtsVoiceData& voiceData,
                                                                  float temperature, std::optional<uint64_t> seed,
                                                                  PocketTtsLanguage language, int maxTokensPerChunk) {
  PocketTtsModelStore* store = modelStoreContext();
  if (!store) return processing("PocketTtsSynthesizer requires a model store context.");
  auto constants = store->constants();
  if (!constants) return fail(constants.error());
  auto models = store->stateModels();
  if (!models) return fail(models.error());
  auto mimi = store->mimiDecoder();
  if (!mimi) return fail(mimi.error());
  auto c = sharedConfiguration(*store, std::move(*constants), *mimi, temperature, seed, language);
  if (!c) return fail(c.error());
  const int position = voiceCachePosition(voiceData.promptLength, voiceData.cacheSnapshot);
  auto budget = effectiveMaxTokensPerChunk(maxTokensPerChunk, position);
  if (!budget) return fail(budget.error());
  c->state = PocketTtsSession::StateConfiguration{*models, voiceData};
  c->maxTokensPerChunk = *budget;
  c->voiceCachePosition = position;
  return PocketTtsSession::start(std::move(*c));
}

Result<std::shared_ptr<PocketTtsSession>> Synth::makeSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                             std::optional<uint64_t> seed, PocketTtsLanguage language) {
  PocketTtsModelStore* store = modelStoreContext();
  if (!store) return processing("PocketTtsSynthesizer requires a model store context.");
  if (store->placement() == PocketTtsModelPlacement::AcceleratorState) {
    return makeStateSession(voiceData, temperature, seed, language, PocketTtsConstants::maxTokensPerChunk);
  }
  auto constants = store->constants();
  if (!constants) return fail(constants.error());
  auto cond = store->condStep();
  if (!cond) return fail(cond.error());
  auto step = store->flowlmStep();
  if (!step) return fail(step.error());
  auto flow = store->flowDecoder();
  if (!flow) return fail(flow.error());
  auto mimi = store->mimiDecoder();
  if (!mimi) return fail(mimi.error());
  auto condKeys = store->condKeys();
  if (!condKeys) return fail(condKeys.error());
  const auto prefillKeys = store->condPrefillKeys();
  const bool usePrefill = store->hasCondPrefill() && prefillKeys.has_value();
  std::shared_ptr<const Model> prefillModel = *cond;
  if (usePrefill) {
    auto prefill = store->condPrefill();
    if (!prefill) return fail(prefill.error());
    prefillModel = *prefill;
  }
  auto flowKeys = store->flowlmKeys();
  if (!flowKeys) return fail(flowKeys.error());
  auto c = sharedConfiguration(*store, std::move(*constants), *mimi, temperature, seed, language);
  if (!c) return fail(c.error());

  // The voice alone, conditioned once: every chunk of the session starts from this cache.
  auto voiceCache = prefillKVCache(voiceData, {}, c->constants.bosBeforeVoice, **cond, *condKeys, prefillModel.get(),
                                   usePrefill ? prefillKeys : std::nullopt, usePrefill);
  if (!voiceCache) return fail(voiceCache.error());
  if (voiceCache->positions.empty() || voiceCache->positions[0].count() < 1) {
    return processing("PocketTTS KV cache state has no position counters");
  }
  const int p = static_cast<int>(static_cast<float>(voiceCache->positions[0].value(0)));
  synthLogger().info("Session voice prefill at position " + std::to_string(p));
  auto budget = effectiveMaxTokensPerChunk(PocketTtsConstants::maxTokensPerChunk, p);
  if (!budget) return fail(budget.error());

  PocketTtsSession::IoConfiguration io;
  io.condModel = *cond;
  io.condPrefillModel = prefillModel;
  io.useCondPrefill = usePrefill;
  io.stepModel = *step;
  io.flowModel = *flow;
  io.condLayerKeys = *condKeys;
  io.condPrefillLayerKeys = prefillKeys;
  io.flowlmLayerKeys = *flowKeys;
  io.voiceKVSnapshot = std::move(*voiceCache);
  c->io = std::move(io);
  c->maxTokensPerChunk = *budget;
  c->voiceCachePosition = p;
  return PocketTtsSession::start(std::move(*c));
}

}  // namespace sonvexa::tts
