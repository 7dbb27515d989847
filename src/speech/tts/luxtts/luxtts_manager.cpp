/*
 * Turns text, phonemes or token ids into cloned speech by passing each form down to the next: text
 * becomes phonemes, phonemes become token ids, and token ids go to the synthesizer together with
 * the resampled prompt recording. `initialize` must succeed first; it publishes the model store
 * and the synthesizer together under one mutex, and `cleanup` withdraws both. The pronunciation
 * converter has its own mutex and lifetime, so phoneme and token callers never pay for loading it.
 */
#include "speech/tts/luxtts/luxtts_manager.h"

#include "speech/foundation/app_logger.h"
#include "speech/foundation/audio_converter.h"

namespace sonvexa::tts {

namespace fs = std::filesystem;

LuxTtsManager::LuxTtsManager(std::optional<fs::path> directory, std::string variant,
                             std::optional<ComputeUnits> computeUnitsOverride, Options options)
    : m_directory(std::move(directory)),
      m_variant(std::move(variant)),
      m_override(computeUnitsOverride),
      m_options(std::move(options)) {}

Result<std::unique_ptr<LuxTtsManager>> LuxTtsManager::downloadAndCreate(
    std::optional<fs::path> cacheDirectory, std::string variant, std::optional<ComputeUnits> computeUnitsOverride) {
  auto manager = std::make_unique<LuxTtsManager>(std::move(cacheDirectory), std::move(variant), computeUnitsOverride);
  if (auto ready = manager->initialize(); !ready) return fail(ready.error());
  return manager;
}

// Returns at once when a synthesizer is already in place. After `cleanup` a new call builds a
// fresh store, since the old one was released.
Result<void> LuxTtsManager::initialize(const models::ProgressHandler& progress) {
  {
    std::lock_guard lock(m_mutex);
    if (m_synthesizer) return {};
  }
  // Loading runs unlocked; a store that fails is dropped and the manager stays as it was.
  auto store =
      std::make_shared<LuxTtsModelStore>(m_directory, m_variant, m_override, m_options.loader, m_options.fetcher);
  if (auto loaded = store->loadIfNeeded(progress); !loaded) return loaded;
  // Both members change under one lock, so other threads see either no engine or a store with its
  // matching synthesizer.
  std::lock_guard lock(m_mutex);
  m_store = store;
  m_synthesizer = std::make_shared<const LuxTtsSynthesizer>(store);
  AppLogger("LuxTtsManager").info("LuxTTS ready (variant: " + m_variant + ")");
  return {};
}

bool LuxTtsManager::isAvailable() const {
  std::lock_guard lock(m_mutex);
  return m_synthesizer != nullptr;
}

std::shared_ptr<LuxTtsModelStore> LuxTtsManager::currentStore() const {
  std::lock_guard lock(m_mutex);
  return m_store;
}

// A failed load is not remembered, so the next call tries again. The separate mutex lets
// `isAvailable` and the token path go on while the data loads.
Result<std::shared_ptr<const LuxTtsG2p>> LuxTtsManager::englishG2p() {
  std::lock_guard lock(m_g2pMutex);
  if (m_g2p) return m_g2p;
  auto loaded = m_options.g2pLoader ? m_options.g2pLoader() : LuxTtsG2p::load();
  if (!loaded) return fail(loaded.error());
  m_g2p = std::make_shared<const LuxTtsG2p>(std::move(*loaded));
  return m_g2p;
}

Result<LuxTtsSynthesisResult> LuxTtsManager::synthesize(const std::string& text, const fs::path& promptAudio,
                                                        const std::string& promptText, float speed, uint64_t seed) {
  // Tested before the converter is fetched, so a manager that isn't ready fails without loading
  // the pronunciation data.
  if (!currentStore()) return luxTtsFailure(LuxTtsError::notInitialized);
  auto g2p = englishG2p();
  if (!g2p) return fail(g2p.error());
  return synthesizePhonemes((*g2p)->phonemize(text), promptAudio, (*g2p)->phonemize(promptText), speed, seed);
}

Result<LuxTtsSynthesisResult> LuxTtsManager::synthesizePhonemes(const std::string& phonemes,
                                                                const fs::path& promptAudio,
                                                                const std::string& promptPhonemes, float speed,
                                                                uint64_t seed) {
  auto store = currentStore();
  if (!store) return luxTtsFailure(LuxTtsError::notInitialized);
  // The store hands out its own copy of the tokenizer, which stays usable if `cleanup` runs
  // meanwhile.
  auto tokenizer = store->tokenizer();
  if (!tokenizer) return fail(tokenizer.error());
  return synthesizeTokenIds(tokenizer->tokenIds(phonemes), promptAudio, tokenizer->tokenIds(promptPhonemes), speed,
                            seed);
}

Result<LuxTtsSynthesisResult> LuxTtsManager::synthesizeTokenIds(const std::vector<int>& tokenIds,
                                                                const fs::path& promptAudio,
                                                                const std::vector<int>& promptTokenIds, float speed,
                                                                uint64_t seed) {
  // The local shared pointer keeps the synthesizer alive through a long run without holding the
  // mutex, even if `cleanup` resets the member.
  std::shared_ptr<const LuxTtsSynthesizer> synthesizer;
  {
    std::lock_guard lock(m_mutex);
    synthesizer = m_synthesizer;
  }
  if (!synthesizer) return luxTtsFailure(LuxTtsError::notInitialized);
  const AudioConverter converter(
      AudioFormat{LuxTtsConstants::melSampleRate, 1, AudioFormat::CommonFormat::Float32, false});
  auto samples = converter.resampleAudioFile(promptAudio);
  if (!samples) {
    return luxTtsFailure(LuxTtsError::invalidPromptAudio,
                         "cannot load " + promptAudio.string() + ": " + samples.error().message);
  }
  // The synthesizer takes the prompt's ids before the text's, and seed before speed, the reverse
  // of this method. Both id lists have the same type, so a swap would compile unnoticed.
  return synthesizer->synthesize(promptTokenIds, tokenIds, std::move(*samples), seed, speed);
}

// Takes the manager's mutex first and the store's inside `unload`. The pronunciation converter is
// left in place.
void LuxTtsManager::cleanup() {
  std::lock_guard lock(m_mutex);
  if (m_store) m_store->unload();
  m_store.reset();
  m_synthesizer.reset();
}

}  // namespace sonvexa::tts
