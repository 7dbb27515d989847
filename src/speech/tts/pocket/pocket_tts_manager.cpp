#include "speech/tts/pocket/pocket_tts_manager.h"

#include <fstream>
#include <system_error>

#include "speech/foundation/app_logger.h"

namespace sonvexa::tts {

namespace {

const AppLogger& logger() {
  static const AppLogger log("PocketTtsManager");
  return log;
}

}  // namespace

PocketTtsManager::PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language,
                                   std::optional<std::filesystem::path> directory, PocketTtsPrecision precision,
                                   PocketTtsModelPlacement placement, PocketTtsComputeUnits computeUnits,
                                   PocketTtsModelStore::ModelLoader loader)
    : m_store(language, std::move(directory), precision, placement, computeUnits, std::move(loader)),
      m_language(language),
      m_defaultVoice(std::move(defaultVoice)) {}

Result<void> PocketTtsManager::initialize() {
  auto loaded = m_store.loadIfNeeded();
  if (!loaded) return loaded;
  m_initialized = true;
  logger().notice("PocketTtsManager initialized");
  return {};
}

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

uint64_t PocketTtsManager::nextSeed() {
  std::lock_guard lock(m_mutex);
  return m_seed ? *m_seed : m_seeds();
}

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

Result<PocketTtsModelStore::Utterance> PocketTtsManager::synthesizeDetailed(const std::string& text,
                                                                            const std::optional<std::string>& voice,
                                                                            float temperature) {
  if (auto ok = checkInitialized(); !ok) return fail(ok.error());
  return m_store.synthesize(text, voiceOr(voice), nextSeed(), temperature);
}

Result<std::vector<uint8_t>> PocketTtsManager::synthesize(const std::string& text,
                                                          const std::optional<std::string>& voice, float temperature) {
  auto detailed = synthesizeDetailed(text, voice, temperature);
  if (!detailed) return fail(detailed.error());
  return std::move(detailed->wav);
}

Result<std::unique_ptr<PocketTtsFrameStream>> PocketTtsManager::synthesizeStreaming(
    const std::string& text, const std::optional<std::string>& voice, float temperature) {
  if (auto ok = checkInitialized(); !ok) return fail(ok.error());
  return m_store.stream(text, voiceOr(voice), nextSeed(), temperature);
}

Result<void> PocketTtsManager::synthesizeToFile(const std::string& text, const std::filesystem::path& output,
                                                const std::optional<std::string>& voice, float temperature) {
  auto wav = synthesize(text, voice, temperature);
  if (!wav) return fail(wav.error());
  const std::filesystem::path temporary = output.string() + ".partial";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(wav->data()), static_cast<std::streamsize>(wav->size()));
    if (!out.flush()) {
      std::error_code ec;
      std::filesystem::remove(temporary, ec);
      return pocketTtsFailure(PocketTtsError::ProcessingFailed, "Could not write " + output.string());
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, output, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    return pocketTtsFailure(PocketTtsError::ProcessingFailed, "Could not write " + output.string());
  }
  logger().info("Saved synthesized audio to: " + output.filename().string());
  return {};
}

}  // namespace sonvexa::tts
