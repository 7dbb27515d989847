/*
 * Keeps one lazily loaded model set behind a mutex and runs each synthesis on a temporary
 * synthesizer built from it. synthesize first goes through initialize, which returns at once when
 * the set is present, then takes its own copy of the set under the lock and does the long work
 * with the lock released. Overlapping calls therefore do not wait for each other's model runs.
 */
#include "speech/tts/neutts/neutts_manager.h"

#include <cstdio>

#include "speech/foundation/app_logger.h"
#include "speech/tts/neutts/neutts_synthesizer.h"

namespace sonvexa::tts {

namespace {

const AppLogger& logger() {
  static const AppLogger log("NeuTtsManager");
  return log;
}

// The format must consume exactly one double; snprintf cuts a result longer than 63 characters
// instead of overrunning the buffer.
std::string formatted(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

}  // namespace

NeuTtsManager::NeuTtsManager(std::optional<std::filesystem::path> directory) : m_directory(std::move(directory)) {}

bool NeuTtsManager::isReady() const {
  std::lock_guard lock(m_mutex);
  return m_models.has_value();
}

Result<void> NeuTtsManager::initialize(const models::ProgressHandler& progress) {
  if (isReady()) return {};
  // Loading runs without the lock: two first calls both load and the later set is kept.
  auto loaded = NeuTtsModels::load(m_directory, progress);
  if (!loaded) return fail(loaded.error());
  {
    std::lock_guard lock(m_mutex);
    m_models = std::move(*loaded);
  }
  logger().info("NeuTTS-2E models ready");
  return {};
}

Result<NeuTtsManager::Audio> NeuTtsManager::synthesize(std::string_view text, std::string_view speaker,
                                                       std::string_view emotion, float temperature, int topK,
                                                       std::uint64_t seed) {
  if (auto ready = initialize(); !ready) return fail(ready.error());
  std::optional<NeuTtsSynthesizer> synthesizer;
  {
    std::lock_guard lock(m_mutex);
    // m_models holds a value here because initialize succeeded and nothing empties it afterwards.
    // The copy shares the models through their pointers, so it keeps them alive even if a
    // concurrent first load replaces m_models.
    synthesizer.emplace(*m_models);
  }
  auto out = synthesizer->synthesize(text, speaker, emotion, temperature, topK, seed);
  if (!out) return fail(out.error());
  // For example, 1.5 s over 300 tokens gives 5.0 ms per token; the divisor is never below 1.
  const double perToken = out->decodeSeconds * 1000.0 / (out->generatedTokens > 1 ? out->generatedTokens : 1);
  logger().info("Synthesized " + formatted("%.2f", static_cast<double>(out->samples.size()) / 24000.0) + "s (" +
                std::to_string(out->codeCount) + " codes): prefill " +
                std::to_string(static_cast<long long>(out->prefillSeconds * 1000.0)) + "ms, decode " +
                formatted("%.1f", perToken) + "ms/token, codec " +
                std::to_string(static_cast<long long>(out->codecSeconds * 1000.0)) + "ms");
  Audio audio;
  audio.samples = std::move(out->samples);
  audio.sampleRate = NeuTtsConstants::sampleRate;
  return audio;
}

}  // namespace sonvexa::tts
