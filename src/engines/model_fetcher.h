#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/alive_token.h"
#include "platform/interface_text.h"
#include "platform/log_sink.h"

namespace dorvu::engines {

// Makes sure a speech model that meetings, files or language pickers need is downloaded once,
// however many ask, and tells every asker the outcome. It keeps out of the way of the
// application's own download of the dictation model. One per run; interface thread only.
class ModelFetcher {
 public:
  // One download of one model, with its panel; `done` comes back on the interface thread.
  class Download {
   public:
    virtual ~Download() = default;
    virtual void start(const std::string& modelId, bool silent, std::function<void(bool)> done) = 0;
    virtual void showPanelIfSilent() = 0;
    // Stops the transfer; `done` still comes, with false.
    virtual void stop() = 0;
    // The file arrived and passed its checks; only the install remains.
    virtual bool transferDone() const = 0;
  };
  struct Services {
    std::function<std::unique_ptr<Download>(const std::string& hint)> makeDownload;
    std::function<bool(std::string_view id)> isInstalled;
    // Which model the application's own dictation download is fetching, if any.
    std::function<std::optional<std::string>()> dictationDownload;
    // "Models changed", with the model id.
    std::function<void(const std::string& modelId)> modelsChanged;
    std::function<void(LogLevel, const std::string&)> log;
  };

  static constexpr LazyText kTakeOverHint =
      i18ncLazy("Model download panel: hint", "Dorvu carries on when this finishes.");

  explicit ModelFetcher(Services services);

  void fetch(const std::string& modelId, const std::string& hint, bool silent, std::function<void(bool)> then);
  // Before the application downloads its dictation model: true leaves the model to this
  // fetcher (its transfer is complete); false means any download of it here was stopped.
  bool yieldToDictation(const std::string& modelId);
  // Looks again at every model someone waits for; run whenever the installed models changed.
  void resumeWaiting();

  const std::set<std::string>& downloading() const { return m_downloading; }
  bool waitsFor(const std::string& modelId) const { return m_waiting.count(modelId) > 0; }
  // Tells `changed` whenever `downloading` changed, as long as the answer is kept; letting it go
  // after the fetcher has ended is harmless.
  std::shared_ptr<void> observeDownloading(std::function<void()> changed);

 private:
  void start(const std::string& modelId, const std::string& hint, bool silent);
  void finished(const std::string& modelId, bool ok);
  void downloadingChanged();

  Services m_services;
  std::set<std::string> m_downloading;
  std::map<std::string, std::unique_ptr<Download>> m_downloads;
  std::map<std::string, std::vector<std::function<void(bool)>>> m_waiting;
  std::set<std::string> m_tookOver;
  std::set<std::string> m_yielded;
  std::map<uint64_t, std::function<void()>> m_downloadingObservers;
  uint64_t m_nextObserver = 0;
  AliveToken m_alive;
};

}  // namespace dorvu::engines
