/*
 * Runs the download of the chosen dictation model and keeps late answers from replaced downloads
 * apart from the current one. fetch() reads the choice from the defaults, then warms the model,
 * starts a download or leaves a running one alone. The answer comes back through fetched(), which
 * compares generation numbers to decide whether it still counts.
 */
#include "app/dictation_model_fetch.h"

#include "engines/model_locations.h"
#include "engines/speech_model.h"
#include "platform/user_defaults.h"

namespace dorvu::app {

DictationModelFetch::DictationModelFetch(Services services) : m_s(std::move(services)) {}

// m_alive is the last member declared and so the first destroyed: a download that answers while
// the other members go finds its weak pointer expired.
DictationModelFetch::~DictationModelFetch() { *m_alive = false; }

std::optional<std::string> DictationModelFetch::downloading() const {
  return m_running ? std::optional<std::string>(m_model) : std::nullopt;
}

void DictationModelFetch::fetch() {
  const std::string id = m_s.defaults.string(engines::kWhisperModelKey, engines::kDefaultWhisperModel);
  if (m_s.isInstalled && m_s.isInstalled(id)) {
    if (m_s.warmUp) m_s.warmUp(id);
    return;
  }
  const auto model = engines::WhisperModel::find(id);
  const bool whisperFamily =
      !model || model->family == engines::WhisperModel::ModelFamily::Kb || model->family == engines::WhisperModel::ModelFamily::Nb;
  // The whisper programs need the memory the Parakeet engine holds.
  if (whisperFamily && m_s.releaseParakeet) m_s.releaseParakeet();

  if (m_running) {
    if (m_model == id) {
      if (!(m_s.guideShowing && m_s.guideShowing())) m_download->showPanelIfSilent();
      return;
    }
    if (m_s.log) m_s.log(LogLevel::Info, "Model " + m_model + " download abandoned for " + id);
    // Kept before it is stopped: its answer may come at once.
    m_running = false;
    // If the running download has generation 1, it is stored under 1, the counter moves to 2 and
    // the replacement starts as 3. An answer carrying 1 is therefore stale even when it arrives
    // inside stop().
    m_abandoned.emplace_back(m_generation++, std::move(m_download));
    m_abandoned.back().second->stop();
  }
  if (m_s.meetingsYield && m_s.meetingsYield(id)) {
    if (m_s.log) m_s.log(LogLevel::Info, "Model " + id + " is being installed for a meeting; not fetching it twice");
    return;
  }
  if (!m_s.makeDownload) {
    if (m_s.log) m_s.log(LogLevel::Info, "Model " + id + " is not installed and cannot be downloaded here");
    return;
  }
  m_download = m_s.makeDownload();
  if (!m_download) return;
  m_model = id;
  // Set before start(), so an answer given inside that call finds the state already in place.
  m_running = true;
  const uint64_t generation = ++m_generation;
  std::weak_ptr<bool> alive = m_alive;
  m_download->start(id, m_s.guideShowing && m_s.guideShowing(), [this, alive, generation, id](bool ok) {
    if (alive.lock()) fetched(generation, id, ok);
  });
}

void DictationModelFetch::release(std::unique_ptr<Download> download) {
  if (!download) return;
  // std::function needs a copyable closure, which a captured unique_ptr would not allow, hence the
  // shared holder.
  auto held = std::make_shared<std::unique_ptr<Download>>(std::move(download));
  if (m_s.later) m_s.later([held] { held->reset(); });
  // Without a main loop to hand it to, it stays until this object ends.
  else m_abandoned.emplace_back(0, std::move(*held));
}

void DictationModelFetch::fetched(uint64_t generation, const std::string& model, bool ok) {
  if (generation != m_generation) {
    // An abandoned download's answer: it is let go, and nobody hears of it.
    for (auto it = m_abandoned.begin(); it != m_abandoned.end(); ++it) {
      if (it->first != generation) continue;
      auto download = std::move(it->second);
      m_abandoned.erase(it);
      release(std::move(download));
      break;
    }
    return;
  }
  // Cleared before the callbacks below, so downloading() is already empty when they run and a
  // fetch() made from them can start afresh.
  m_running = false;
  release(std::move(m_download));
  if (ok) {
    if (m_s.refreshStatusPanel) m_s.refreshStatusPanel();
    if (m_s.warmUp) m_s.warmUp(model);
  } else if (m_s.log) {
    m_s.log(LogLevel::Warn, "Model " + model + " was not downloaded");
  }
  if (m_s.modelsChanged) m_s.modelsChanged();
}

}  // namespace dorvu::app
