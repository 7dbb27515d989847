/*
 * Decides which Parakeet model is loaded, kept or dropped. warmUp records the wanted model in
 * m_intent and queues a load; transcriptions reach load through modelsFor, which first looks for a
 * hold made by keepLoaded. load checks the intent before and after the slow loader call, since it
 * can change in between. m_loadLock covers a whole load, m_stateLock only brief looks at the
 * state, so queries need not wait for a loader.
 */
#include "engines/parakeet_engine.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engines/internal/engine_support.h"
#include "engines/model_locations.h"
#include "platform/serial_queue.h"
#include "speech/asr/model_sources.h"
#include "speech/asr/vocabulary/phrase_boost.h"
#include "speech/asr/vocabulary/tokenizers/sentencepiece_bpe_encoder.h"
#include "speech/foundation/usable_processors.h"

namespace dorvu::engines {

namespace asr = sonvexa::asr;

namespace {

// Fills only what the caller left unset, so the engine can call these functions without testing
// them. sideBySide stays unset and is decided when asked.
ParakeetEngine::Options withDefaults(ParakeetEngine::Options o) {
  if (!o.directoryForModel)
    o.directoryForModel = [](const WhisperModel& m) { return ModelLocations::standard().filePath(m.id); };
  if (!o.loadModels)
    o.loadModels = [loader = asr::compiledBundleLoader()](const std::filesystem::path& folder, const WhisperModel& m) {
      const auto version =
          m.family == WhisperModel::ModelFamily::Ultra ? asr::AsrModelVersion::Ultra : asr::AsrModelVersion::V3;
      return asr::AsrModels::loadLocal(folder, version, std::nullopt, asr::EncoderPrecision::Int8, std::nullopt,
                                       loader);
    };
  if (o.tokenizerFile.empty()) o.tokenizerFile = internal::resourceFile("parakeet-tokenizer.json");
  if (!o.log) o.log = internal::applicationLog;
  return o;
}

}  // namespace

// Ownership by a shared_ptr is required: warmUp uses weak_from_this, which would otherwise be
// empty and make each warm-up do nothing.
std::shared_ptr<ParakeetEngine> ParakeetEngine::create(Options options) {
  return std::shared_ptr<ParakeetEngine>(new ParakeetEngine(withDefaults(std::move(options))));
}

ParakeetEngine::ParakeetEngine(Options options)
    : m_options(std::move(options)), m_queue(std::make_unique<SerialQueue>("app.dorvu.parakeet")) {}

ParakeetEngine::~ParakeetEngine() {
  // The last reference may be dropped by a warm-up running on the queue itself; a queue cannot
  // join its own thread, so its shutdown moves to a thread of its own.
  if (m_queue && m_queue->isCurrent()) std::thread([q = std::move(m_queue)]() mutable { q.reset(); }).detach();
}

void ParakeetEngine::log(LogLevel level, const std::string& message) const { m_options.log(level, message); }

void ParakeetEngine::warmUp(const WhisperModel& model) {
  {
    std::lock_guard lock(m_stateLock);
    // Set before the load is queued, so an older warm-up still waiting sees the new intent and
    // gives up.
    m_intent = Intent::model(model.id);
  }
  // The weak pointer lets the engine go away while warm-ups are still queued; they then do
  // nothing.
  m_queue->post([weak = weak_from_this(), model] {
    if (auto self = weak.lock()) (void)self->load(model, true);  // the engine keeps its own copy
  });
}

// Does not wait for a running load, which finds the intent changed at its end and keeps nothing.
// Models in a live hold are not freed.
void ParakeetEngine::unload() {
  std::lock_guard lock(m_stateLock);
  m_loaded.reset();
  m_intent = Intent{Intent::Kind::None, {}};
}

bool ParakeetEngine::isLoaded(const std::string& modelID) const {
  std::lock_guard lock(m_stateLock);
  return m_loaded && m_loaded->first == modelID;
}

ParakeetEngine::Intent ParakeetEngine::intent() const {
  std::lock_guard lock(m_stateLock);
  return m_intent;
}

std::optional<std::string> ParakeetEngine::keptModelID() const {
  std::lock_guard lock(m_stateLock);
  if (!m_loaded) return std::nullopt;
  return m_loaded->first;
}

void ParakeetEngine::waitForWarmUps() { m_queue->waitIdle(); }

// Loads nothing yet. The engine has only a weak pointer, so dropping the handle ends the hold. A
// later call replaces the hold, even for the same model.
std::shared_ptr<const void> ParakeetEngine::keepLoaded(const WhisperModel& model) {
  if (!accepts(model)) return nullptr;
  auto held = std::make_shared<Held>();
  held->id = model.id;
  std::lock_guard state(m_stateLock);
  m_held = held;
  return held;
}

int ParakeetEngine::sideBySide(const WhisperModel& model) const {
  if (!accepts(model)) return 1;
  if (m_options.sideBySide) return std::max(1, *m_options.sideBySide);
  return sonvexa::usableProcessors() >= 4 ? 2 : 1;
}

// m_stateLock is released before the hold's own lock is taken, because load needs m_stateLock
// again. Two pieces running side by side load once: the second waits, then takes the first one's
// models.
Result<asr::AsrModels> ParakeetEngine::modelsFor(const WhisperModel& model) {
  std::shared_ptr<Held> held;
  {
    std::lock_guard state(m_stateLock);
    held = m_held.lock();
  }
  if (!held || held->id != model.id) return load(model, false);
  // Loaded at the first piece on the transcribing thread, as without a hold.
  std::lock_guard hold(held->lock);
  if (held->models) return *held->models;
  auto loaded = load(model, false);
  // A failure is not stored, so the next piece tries again.
  if (loaded) held->models = *loaded;
  return loaded;
}

Result<asr::AsrModels> ParakeetEngine::load(const WhisperModel& model, bool warming) {
  const std::string& id = model.id;
  std::unique_lock loadLock(m_loadLock);
  {
    std::lock_guard state(m_stateLock);
    // With B wanted, a warm-up of A is refused but a transcription with A goes ahead. After unload
    // only transcriptions may load.
    const bool admitted = m_intent.kind == Intent::Kind::Unknown ||
                          (m_intent.kind == Intent::Kind::Model && (m_intent.id == id || !warming)) ||
                          (m_intent.kind == Intent::Kind::None && !warming);
    if (!admitted) return fail(modelNotInstalledError(kSupersededBeforeLoad));
    if (m_loaded && m_loaded->first == id) return m_loaded->second;
  }

  const std::filesystem::path folder = m_options.directoryForModel(model);
  if (!hasParakeetModelFiles(folder)) return fail(modelNotInstalledError(folder.string()));

  // Reads m_intent, so m_stateLock must be held at each call.
  auto wanted = [&] {
    return m_intent.kind == Intent::Kind::Unknown || (m_intent.kind == Intent::Kind::Model && m_intent.id == id);
  };
  {
    // Free the previous model first, so that two large models are never held together.
    std::lock_guard state(m_stateLock);
    // A load for one use leaves the kept model alone. The folder was checked earlier, so missing
    // files do not cost the kept model, but a loader error after this point does.
    if (wanted()) m_loaded.reset();
  }

  const auto start = std::chrono::steady_clock::now();
  auto models = m_options.loadModels(folder, model);
  if (!models) return fail(models.error());

  std::lock_guard state(m_stateLock);
  if (wanted()) {
    m_loaded.emplace(id, *models);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    log(LogLevel::Info, "ParakeetEngine: loaded " + id + " in " + std::to_string(ms.count()) + " ms");
    return *std::move(models);
  }
  // A superseded warm-up has no user for its models, so they are dropped here.
  if (warming) return fail(modelNotInstalledError(kSupersededWhileLoadingPrefix + id));
  log(LogLevel::Info,
      "ParakeetEngine: " + id + " loaded for one transcription, not kept (another model is wanted now)");
  return *std::move(models);
}

}  // namespace dorvu::engines
