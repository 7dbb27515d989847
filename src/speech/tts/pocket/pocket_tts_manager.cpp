/*
 * Turns calls on one object into calls on the PocketTTS synthesizer, backed by a model store that
 * it owns. A successful load sets the initialized flag; the synthesis, streaming and session calls
 * check that flag, settle the voice, bind the store and then call the synthesizer's static
 * functions, which take no store argument. Voice cloning skips the flag and has the store load its
 * encoder first. The default voice and the fixed seed share one mutex, which is released before
 * synthesis starts. Failures travel back as Result values.
 */
#include "speech/tts/pocket/pocket_tts_manager.h"

#include <fstream>
#include <system_error>

#include "speech/foundation/app_logger.h"
#include "speech/tts/pocket/pocket_tts_voice_file.h"

namespace sonvexa::tts {

namespace {

using Synth = PocketTtsSynthesizer;

const AppLogger& logger() {
  static const AppLogger log("PocketTtsManager");
  return log;
}

}  // namespace

// Nothing is loaded here: the store just keeps its settings and loader, so a new manager refuses
// to synthesize until initialize() or initializeFrom() succeeds. The language goes both to the
// store, which picks files by it, and to m_language, which is passed along with each synthesis.
PocketTtsManager::PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language,
                                   std::optional<std::filesystem::path> directory, PocketTtsPrecision precision,
                                   PocketTtsModelPlacement placement, PocketTtsComputeUnits computeUnits,
                                   PocketTtsModelStore::ModelLoader loader)
    : m_store(language, std::move(directory), precision, placement, computeUnits, std::move(loader)),
      m_language(language),
      m_defaultVoice(std::move(defaultVoice)) {}

// The store returns at once when it already holds models, so a repeated call is cheap. cleanup()
// clears the flag but leaves those models in place, so initialize() after it does not load them
// again.
Result<void> PocketTtsManager::initialize() {
  auto loaded = m_store.loadIfNeeded();
  if (!loaded) return loaded;
  m_initialized = true;
  logger().notice("PocketTtsManager initialized");
  return {};
}

// If the store already holds models, loadFrom() succeeds without looking at languageRoot, so a
// second call cannot switch to another pack.
Result<void> PocketTtsManager::initializeFrom(const std::filesystem::path& languageRoot) {
  auto loaded = m_store.loadFrom(languageRoot);
  if (!loaded) return loaded;
  m_initialized = true;
  logger().notice("PocketTtsManager initialized");
  return {};
}

Result<void> PocketTtsManager::checkInitialized() const {
  if (!m_initialized) return pocketTtsFailure(PocketTtsError::ModelNotFound, "PocketTTS model not initialized");
  return {};
}

// Hands out the fixed seed unchanged: after setSeed(42) two syntheses both get 42, not 42 and 43.
std::optional<uint64_t> PocketTtsManager::nextSeed() {
  std::lock_guard lock(m_mutex);
  return m_seed;  // nullopt: the synthesizer draws a fresh seed
}

// Returns a copy, so setDefaultVoice() on another thread cannot change the name while a synthesis
// uses it. The mutex is not recursive, so neither this nor nextSeed() may be called with it held.
std::string PocketTtsManager::voiceOr(const std::optional<std::string>& voice) {
  if (voice) return *voice;
  std::lock_guard lock(m_mutex);
  return m_defaultVoice;
}

void PocketTtsManager::setDefaultVoice(std::string voice) {
  std::lock_guard lock(m_mutex);
  m_defaultVoice = std::move(voice);
}

void PocketTtsManager::setSeed(std::optional<uint64_t> seed) {
  std::lock_guard lock(m_mutex);
  m_seed = seed;
}

Result<Synth::SynthesisResult> PocketTtsManager::synthesizeDetailed(const std::string& text,
                                                                    const std::optional<std::string>& voice,
                                                                    float temperature, bool deEss,
                                                                    int maxTokensPerChunk) {
  if (auto ok = checkInitialized(); !ok) return fail(ok.error());
  const std::string name = voiceOr(voice);
  // A named object, so the binding lasts until the function returns; an unnamed temporary would
  // end at the semicolon, before the synthesizer runs.
  Synth::ModelStoreBinding binding(m_store);
  return Synth::synthesize(text, name, temperature, nextSeed(), deEss, maxTokensPerChunk, m_language);
}

Result<std::vector<uint8_t>> PocketTtsManager::synthesize(const std::string& text,
                                                          const std::optional<std::string>& voice, float temperature,
                                                          bool deEss, int maxTokensPerChunk) {
  auto detailed = synthesizeDetailed(text, voice, temperature, deEss, maxTokensPerChunk);
  if (!detailed) return fail(detailed.error());
  // The WAV bytes are moved out of the local result; its samples and other details are dropped
  // with it.
  return std::move(detailed->audio);
}

// The voice data goes straight to the synthesizer, so neither the default voice nor the store's
// voice cache plays a part.
Result<std::vector<uint8_t>> PocketTtsManager::synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                                                          float temperature, bool deEss, int maxTokensPerChunk) {
  if (auto ok = checkInitialized(); !ok) return fail(ok.error());
  Synth::ModelStoreBinding binding(m_store);
  auto result = Synth::synthesize(text, voiceData, temperature, nextSeed(), deEss, maxTokensPerChunk, m_language);
  if (!result) return fail(result.error());
  return std::move(result->audio);
}

// The binding ends on return, before the caller reads from the stream, so it covers just the call
// that sets the stream up.
Result<std::unique_ptr<PocketTtsFrameStream>> PocketTtsManager::synthesizeStreaming(
    const std::string& text, const std::optional<std::string>& voice, float temperature, int maxTokensPerChunk) {
  if (auto ok = checkInitialized(); !ok) return fail(ok.error());
  const std::string name = voiceOr(voice);
  Synth::ModelStoreBinding binding(m_store);
  return Synth::synthesizeStreaming(text, name, temperature, nextSeed(), maxTokensPerChunk, m_language);
}

Result<std::unique_ptr<PocketTtsFrameStream>> PocketTtsManager::synthesizeStreaming(const std::string& text,
                                                                                    const PocketTtsVoiceData& voiceData,
                                                                                    float temperature,
                                                                                    int maxTokensPerChunk) {
  if (auto ok = checkInitialized(); !ok) return fail(ok.error());
  Synth::ModelStoreBinding binding(m_store);
  return Synth::synthesizeStreaming(text, voiceData, temperature, nextSeed(), maxTokensPerChunk, m_language);
}

Result<std::shared_ptr<PocketTtsSession>> PocketTtsManager::makeSession(const std::optional<std::string>& voice,
                                                                        float temperature,
                                                                        std::optional<uint64_t> seed) {
  if (auto ok = checkInitialized(); !ok) return fail(ok.error());
  // The synthesizer's makeSession() is given voice data, not a name, so the name is resolved
  // through the store first. A voice that cannot be found fails here, before a session exists.
  auto data = m_store.voiceData(voiceOr(voice));
  if (!data) return fail(data.error());
  Synth::ModelStoreBinding binding(m_store);
  // The seed is the caller's own; one fixed with setSeed() does not reach sessions.
  return Synth::makeSession(*data, temperature, seed, m_language);
}

Result<std::shared_ptr<PocketTtsSession>> PocketTtsManager::makeSession(const PocketTtsVoiceData& voiceData,
                                                                        float temperature,
                                                                        std::optional<uint64_t> seed) {
  if (auto ok = checkInitialized(); !ok) return fail(ok.error());
  Synth::ModelStoreBinding binding(m_store);
  return Synth::makeSession(voiceData, temperature, seed, m_language);
}

// The encoder has to be loaded first, because the store's cloneVoice() fails with ModelNotFound
// without one. Later calls find it in place and go on to the cloning.
Result<PocketTtsVoiceData> PocketTtsManager::cloneVoice(const std::filesystem::path& audioFile) {
  if (auto ok = m_store.loadMimiEncoderIfNeeded(); !ok) return fail(ok.error());
  return m_store.cloneVoice(audioFile);
}

Result<PocketTtsVoiceData> PocketTtsManager::cloneVoice(const std::vector<float>& samples) {
  if (auto ok = m_store.loadMimiEncoderIfNeeded(); !ok) return fail(ok.error());
  return m_store.cloneVoice(samples);
}

Result<PocketTtsVoiceData> PocketTtsManager::cloneVoiceToFile(const std::filesystem::path& audioFile,
                                                              const std::filesystem::path& voiceFile) {
  auto voice = cloneVoice(audioFile);
  if (!voice) return voice;
  // A failed save fails the whole call, and the cloned voice is not handed back.
  if (auto saved = PocketTtsVoiceCloner::saveVoice(*voice, voiceFile); !saved) return fail(saved.error());
  return voice;
}

Result<void> PocketTtsManager::synthesizeToFile(const std::string& text, const std::filesystem::path& output,
                                                const std::optional<std::string>& voice, float temperature, bool deEss,
                                                int maxTokensPerChunk) {
  // The complete WAV is built in memory first, so a failed synthesis returns before the output
  // file is touched.
  auto wav = synthesize(text, voice, temperature, deEss, maxTokensPerChunk);
  if (!wav) return fail(wav.error());
  // Pointer and length are passed together, so zero bytes inside the WAV data do not cut it short.
  if (auto written = writeFileReplacing(output, {reinterpret_cast<const char*>(wav->data()), wav->size()}); !written)
    return written;
  logger().notice("Saved synthesized audio to: " + output.filename().string());
  return {};
}

}  // namespace sonvexa::tts
