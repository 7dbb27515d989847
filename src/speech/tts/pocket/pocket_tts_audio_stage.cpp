/*
 * Runs the decode callback on a worker thread, with m_mutex guarding the job, the outcome and the
 * flags. submit first collects the earlier outcome through finish, then posts its job; the worker
 * stores the outcome and clears m_busy, which releases finish.
 */
#include "speech/tts/pocket/pocket_tts_audio_stage.h"

namespace sonvexa::tts {

PocketTtsAudioStage::PocketTtsAudioStage(Decode decode) : m_decode(std::move(decode)) {
  m_thread = std::thread([this] { work(); });
}

PocketTtsAudioStage::~PocketTtsAudioStage() {
  {
    std::unique_lock lock(m_mutex);
    // The worker tests m_stopping before m_job, so stopping earlier would drop a job it has not
    // yet picked up.
    m_changed.wait(lock, [this] { return !m_busy; });
    m_stopping = true;
  }
  m_changed.notify_all();
  m_thread.join();
}

void PocketTtsAudioStage::work() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [this] { return m_stopping || m_job; });
    if (m_stopping) return;
    auto job = std::move(*m_job);
    m_job.reset();
    // Decoding runs unlocked; m_busy stays true meanwhile, so finish keeps waiting.
    lock.unlock();
    auto outcome = m_decode(job.first, job.second);
    lock.lock();
    m_outcome = std::move(outcome);
    m_busy = false;
    m_changed.notify_all();
  }
}

Result<bool> PocketTtsAudioStage::finish() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return !m_busy; });
  if (!m_outcome) return true;
  auto outcome = std::move(*m_outcome);
  m_outcome.reset();
  return outcome;
}

Result<bool> PocketTtsAudioStage::submit(std::vector<float> latent, int step) {
  if (auto before = finish(); !before || !*before) return before;
  {
    std::lock_guard lock(m_mutex);
    m_job.emplace(std::move(latent), step);
    m_busy = true;
  }
  m_changed.notify_all();
  return true;
}

}  // namespace sonvexa::tts
