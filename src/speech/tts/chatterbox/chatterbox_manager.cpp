/*
 * Keeps one loaded model set behind a mutex and runs each synthesis on its own copy of that set. A
 * call to synthesize copies the set, loads it first if there is none, hands the copy to a fresh
 * synthesizer and logs the stage times before it returns the samples. The mutex protects the
 * stored set alone and is released during loading and synthesis.
 */
#include "speech/tts/chatterbox/chatterbox_manager.h"

#include <algorithm>
#include <cstdio>

namespace sonvexa::tts {

ChatterboxManager::ChatterboxManager(std::optional<std::filesystem::path> directory,
                                     ChatterboxModels::ModelLoader loader, ChatterboxCacheGeometry geometry)
    : m_directory(std::move(directory)), m_loader(std::move(loader)), m_geometry(geometry) {}

const AppLogger& ChatterboxManager::logger() {
  static const AppLogger kLogger("ChatterboxManager");
  return kLogger;
}

bool ChatterboxManager::isAvailable() const {
  std::lock_guard lock(m_mutex);
  return m_models.has_value();
}

Result<void> ChatterboxManager::initialize(const models::ProgressHandler& progress) {
  {
    std::lock_guard lock(m_mutex);
    // When the set is already there the call succeeds at once and the progress handler is never
    // called.
    if (m_models) return {};
  }
  // The lock guards the field only: a slow download or load holds up no other call, and of two
  // loads that overlap the later one stays.
  auto loaded = ChatterboxModels::load(m_directory, progress, m_loader);
  // Returns before the stored set is touched, so a set that an overlapping call has stored
  // meanwhile stays in place.
  if (!loaded) return fail(loaded.error());
  {
    std::lock_guard lock(m_mutex);
    m_models = std::move(*loaded);
  }
  logger().info("Chatterbox Multilingual models ready");
  return {};
}

// The copy shares the models through their shared pointers, so it is cheap and keeps them alive
// even if another load replaces the stored set.
std::optional<ChatterboxModels> ChatterboxManager::loadedModels() const {
  std::lock_guard lock(m_mutex);
  return m_models;
}

// With 48000 samples the duration is 2.00s; 0.5 s of decoding over 25 steps is 20.0ms/token. Whole
// milliseconds are cut, not rounded: 0.0129 s shows as 12ms.
std::string ChatterboxManager::summaryLine(const ChatterboxSynthesisResult& r) {
  char line[256];
  const double seconds = static_cast<double>(r.samples.size()) / ChatterboxConstants::sampleRate;
  // At least one step is assumed, so a result without decode steps does not divide by zero.
  const double perToken = r.decodeSeconds * 1000.0 / std::max(r.decodeSteps, 1);
  std::snprintf(line, sizeof line,
                "Synthesized %.2fs (%d tokens): prefill %lldms, decode %.1fms/token, flow %lldms, vocoder %lldms",
                seconds, r.speechTokenCount, static_cast<long long>(r.prefillSeconds * 1000.0), perToken,
                static_cast<long long>(r.flowSeconds * 1000.0), static_cast<long long>(r.vocoderSeconds * 1000.0));
  return line;
}

Result<ChatterboxManager::Audio> ChatterboxManager::synthesize(const std::string& text, const std::string& language,
                                                               const ChatterboxSampling& sampling) {
  auto models = loadedModels();
  if (!models) {
    // A load started from here has an empty handler and reports no progress; call initialize first
    // to follow the download.
    if (auto loaded = initialize({}); !loaded) return fail(loaded.error());
    models = loadedModels();
  }
  if (!models) return chatterboxFailure(ChatterboxError::ProcessingFailed, "models unavailable");
  // On a copy and outside the lock: the models are only read, each synthesis has its own state.
  auto result = ChatterboxSynthesizer(std::move(*models), m_geometry).synthesize(text, language, sampling);
  if (!result) return fail(result.error());
  // Must come before the samples are moved out, because the logged duration is computed from their
  // count.
  logger().info(summaryLine(*result));
  return Audio{std::move(result->samples), ChatterboxConstants::sampleRate};
}

}  // namespace sonvexa::tts
