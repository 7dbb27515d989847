/*
 * Shares one download per model id among its callers. fetch() answers at once for an installed
 * model; otherwise it queues the callback in m_waiting and starts a download, joins a running one,
 * or leaves the work to the application's own dictation download. finished() clears the
 * bookkeeping and then answers the queue. Waiters left to the application's download are answered
 * through resumeWaiting().
 */
#include "engines/model_fetcher.h"

#include "platform/interface_text.h"

namespace dorvu::engines {

ModelFetcher::ModelFetcher(Services services) : m_services(std::move(services)) {
  if (!m_services.dictationDownload) m_services.dictationDownload = [] { return std::optional<std::string>(); };
  if (!m_services.modelsChanged) m_services.modelsChanged = [](const std::string&) {};
  if (!m_services.log) m_services.log = [](LogLevel, const std::string&) {};
}

void ModelFetcher::fetch(const std::string& id, const std::string& hint, bool silent, std::function<void(bool)> then) {
  if (m_services.isInstalled(id)) {
    if (then) then(true);
    return;
  }
  // Queued before the download starts, so a result that arrives during start() already finds this
  // waiter. A null callback becomes an empty lambda, because the queue is later called without a
  // test.
  m_waiting[id].push_back(then ? std::move(then) : [](bool) {});
  if (auto it = m_downloads.find(id); it != m_downloads.end()) {
    it->second->showPanelIfSilent();
    return;
  }
  // The application is fetching it: the waiter is answered when that download has ended.
  if (m_services.dictationDownload() == id) return;
  start(id, hint, silent);
}

void ModelFetcher::start(const std::string& id, const std::string& hint, bool silent) {
  auto download = m_services.makeDownload(hint);
  Download* d = download.get();
  m_downloads[id] = std::move(download);
  m_downloading.insert(id);
  downloadingChanged();
  m_services.log(LogLevel::Info, "ModelFetcher: downloading " + id);
  std::weak_ptr<bool> alive = m_alive;
  d->start(id, silent, [this, alive, id](bool ok) {
    if (alive.lock()) finished(id, ok);
  });
}

std::shared_ptr<void> ModelFetcher::observeDownloading(std::function<void()> changed) {
  const uint64_t token = m_nextObserver++;
  m_downloadingObservers.emplace(token, std::move(changed));
  std::weak_ptr<bool> alive = m_alive;
  // The pointer is null, so the handle tests false even while it is live. shared_ptr runs its
  // deleter for a null pointer too, and that ends the observation.
  return std::shared_ptr<void>(static_cast<void*>(nullptr), [this, alive, token](void*) {
    if (alive.lock()) m_downloadingObservers.erase(token);
  });
}

void ModelFetcher::downloadingChanged() {
  // An observer may go, or another come, while it is told.
  const auto observers = m_downloadingObservers;
  for (const auto& [token, changed] : observers)
    if (m_downloadingObservers.count(token)) changed();
}

void ModelFetcher::finished(const std::string& id, bool ok) {
  // The download may call back from inside its own destructor's caller; keep it alive until here.
  auto done = std::move(m_downloads[id]);
  m_downloads.erase(id);
  m_downloading.erase(id);
  m_tookOver.erase(id);
  const bool yielded = m_yielded.erase(id) > 0;
  downloadingChanged();
  if (yielded && !ok) {
    // Handed to the application: its waiters wait for that download instead.
    resumeWaiting();
    return;
  }
  // Taken out of the map before the callbacks below run: a modelsChanged that leads back into
  // resumeWaiting() cannot answer them twice, and a waiter may call fetch() again for the same id.
  std::vector<std::function<void(bool)>> waiters;
  if (auto it = m_waiting.find(id); it != m_waiting.end()) {
    waiters = std::move(it->second);
    m_waiting.erase(it);
  }
  m_services.log(LogLevel::Info, "ModelFetcher: " + id + (ok ? " installed" : " failed"));
  m_services.modelsChanged(id);
  for (auto& w : waiters) w(ok);
}

void ModelFetcher::resumeWaiting() {
  // The ids are copied because start() and the waiters can change m_waiting during the loop.
  std::vector<std::string> ids;
  for (const auto& [id, waiters] : m_waiting) ids.push_back(id);
  for (const auto& id : ids) {
    if (m_downloads.count(id) || m_downloading.count(id) || m_services.dictationDownload() == id) continue;
    if (!m_services.isInstalled(id) && !m_tookOver.count(id)) {
      // The application's download ended without the model: fetch it once more, visibly.
      m_tookOver.insert(id);
      start(id, i18n(kTakeOverHint), false);
      continue;
    }
    m_tookOver.erase(id);
    auto it = m_waiting.find(id);
    if (it == m_waiting.end()) continue;
    auto waiters = std::move(it->second);
    m_waiting.erase(it);
    const bool installed = m_services.isInstalled(id);
    for (auto& w : waiters) w(installed);
  }
}

bool ModelFetcher::yieldToDictation(const std::string& id) {
  auto it = m_downloads.find(id);
  if (it == m_downloads.end()) return false;
  if (it->second->transferDone()) return true;
  // Marked before stop(), so that finished(), on the false result, keeps the waiters instead of
  // reporting a failure to them.
  m_yielded.insert(id);
  it->second->stop();
  return false;
}

}  // namespace dorvu::engines
